/*
 * Pins the JSON schema generated for `ExperimentalConfig` from two sides. One test compares the
 * generated definition with a literal copy, descriptions included, so a reworded description fails
 * it as surely as a changed type. The other compiles a validator from the same generated document
 * and checks which small layers it accepts.
 */
#include "qv_config_types/experimental.hpp"

#include <gtest/gtest.h>

#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"
#include "qv_json_schema/validator.hpp"

namespace {

using qv_config_types::experimental::ExperimentalConfig;

TEST(Experimental, Schema) {
  EXPECT_TRUE(qv_json_schema::testing::definition_matches<ExperimentalConfig>(R"({
    "description": "Experimental, off-by-default feature gates.\n\nEvery switch is an optional boolean. Absent means that no layer set it, and the effective value is then the feature's built-in default, which is always off. Experimental switches therefore take part in layer precedence like any other key without ever being turned on implicitly.",
    "type": "object",
    "properties": {
      "plugins": {
        "description": "Master gate of the experimental plugin framework.\n\nWhen absent or false the framework is entirely inert: the plugin host is not started, no plugin is loaded and no plugin surface is exposed. The policy of the plugin host, when it runs, is `[plugin-host]`.",
        "type": ["boolean", "null"]}},
    "additionalProperties": false})"));
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<ExperimentalConfig>());
}

TEST(Experimental, Validation) {
  const auto validator =
      qv_json_schema::Validator::compile(qv_json_schema::document_for<ExperimentalConfig>());
  // Stops the test here on failure, because the loop below dereferences `validator`.
  ASSERT_TRUE(validator.has_value());
  // The null layer passes because the property's type list includes "null". The singular `plugin`
  // is refused through `additionalProperties: false`, so a misspelled gate is reported instead of
  // being silently ignored.
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"({"plugins": true})", true},
      {R"({"plugins": null})", true},
      {R"({"plugin": true})", false},
      {R"({"plugins": "yes"})", false},
  };
  for (const auto& [layer, valid] : cases)
    EXPECT_EQ(validator->is_valid(*qv_json::parse(layer)), valid) << layer;
}

}  // namespace
