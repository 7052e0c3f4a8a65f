/*
 * Holds the generated schema of `PluginHostPolicyConfig` to the knob table that `spec` and
 * `all_knobs` expose. The first test compares the two row by row, and the later ones feed
 * single-key layers to a validator compiled from the same schema, with the bounds again read from
 * the table. A knob added to the table is therefore covered without a new case, while the few
 * literal expectations guard against an error shared by both sides.
 */
#include "qv_config_types/plugin_host.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"
#include "qv_json_schema/validator.hpp"

namespace {

using namespace qv_config_types::plugin_host;
using qv_json::Value;

const qv_json_schema::Validator& validator() {
  // Compiled on the first call and kept for the whole run, so the returned reference stays valid
  // and the tests share one validator.
  static const auto compiled =
      qv_json_schema::Validator::compile(qv_json_schema::document_for<PluginHostPolicyConfig>());
  EXPECT_TRUE(compiled.has_value());
  return *compiled;
}

Value layer_with(std::string_view key, Value value) {
  Value layer = Value::object();
  layer.push(std::string(key), std::move(value));
  return layer;
}

TEST(PluginHost, SchemaListsEveryKnobWithItsBoundsAndDefault) {
  const Value definitions = qv_json_schema::testing::definitions_of<PluginHostPolicyConfig>();
  const Value& record = *definitions.find("PluginHostPolicyConfig");
  EXPECT_EQ(*record.find("additionalProperties"), Value(false));
  // No knob is required, so an empty layer is valid.
  EXPECT_EQ(record.find("required"), nullptr);
  const auto& properties = record.find("properties")->as_object();
  // Must stop the test on a mismatch, because the loop indexes `properties` up to `kKnobCount`.
  // The loop also relies on the schema listing its properties in the order of `all_knobs()`.
  ASSERT_EQ(properties.size(), kKnobCount);
  for (std::size_t i = 0; i < kKnobCount; ++i) {
    const KnobSpec& row = spec(all_knobs()[i]);
    EXPECT_EQ(properties[i].key, row.key);
    EXPECT_EQ(*properties[i].value.find("default"), Value(row.default_value)) << row.key;
  }
  EXPECT_TRUE(qv_json_schema::testing::json_matches(properties[2].value, R"({
    "type": "integer", "format": "uint64", "minimum": 0.0, "maximum": 100.0, "default": 20,
    "description": "Downward jitter applied to every delay, as a percentage of it."})"));
  // Minimum and maximum are written as floating-point numbers, the default as an integer.
  EXPECT_EQ(properties[0].value.find("minimum")->kind(), qv_json::Kind::floating);
  EXPECT_EQ(properties[0].value.find("default")->kind(), qv_json::Kind::unsigned_integer);
}

TEST(PluginHost, DescriptionsJoinTheirLines) {
  // The pieces of the expected text are joined by the compiler into one line, so the description
  // must contain spaces where its source lines meet and no line breaks.
  EXPECT_EQ(description(Knob::MemoryMaxBytes),
            "Memory ceiling for the child: on Windows the job's committed memory for the whole "
            "process tree, on Linux the per-process data-segment limit (`RLIMIT_DATA`), on macOS "
            "not enforced by the kernel.");
}

TEST(PluginHost, EachBoundIsInAndOnePastItIsOut) {
  EXPECT_TRUE(validator().is_valid(Value::object()));
  for (Knob knob : all_knobs()) {
    const KnobSpec& row = spec(knob);
    EXPECT_TRUE(validator().is_valid(layer_with(row.key, Value(row.minimum)))) << row.key;
    EXPECT_TRUE(validator().is_valid(layer_with(row.key, Value(row.maximum)))) << row.key;
    // `maximum + 1` must still fit the type of the field for this check to mean anything. For the
    // knob with bounds 0 and 100, the refused values are 101 and -1.
    EXPECT_FALSE(validator().is_valid(layer_with(row.key, Value(row.maximum + 1)))) << row.key;
    // A minimum of 0 needs a literal -1, since subtracting from an unsigned zero would wrap to a
    // huge number and test the upper bound instead.
    const Value below = row.minimum == 0 ? Value(-1) : Value(row.minimum - 1);
    EXPECT_FALSE(validator().is_valid(layer_with(row.key, below))) << row.key;
  }
}

TEST(PluginHost, RefusesNullsFractionsAndUnknownKnobs) {
  // Knobs do not admit null, so leaving one unset means omitting its key. The string "5" is
  // refused rather than converted to a number.
  const std::pair<const char*, const char*> refused[] = {
      {"null", R"({"max-crashes": null})"},
      {"fraction", R"({"max-crashes": 2.5})"},
      {"string", R"({"max-crashes": "5"})"},
      {"misspelled knob", R"({"max-crash": 5})"},
  };
  for (const auto& [label, layer] : refused)
    EXPECT_FALSE(validator().is_valid(*qv_json::parse(layer))) << label;
  // A whole number written as a float is an integer.
  EXPECT_TRUE(validator().is_valid(*qv_json::parse(R"({"max-json-depth": 64.0})")));
}

}  // namespace
