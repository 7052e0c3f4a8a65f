// What the compiled configuration schema accepts and where it reports a
// fault, for whole layers as JSON.

#include <gtest/gtest.h>

#include <vector>

#include "config_core/loader/compiled_schema.hpp"
#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using config_core::loader::compiled_schema::VALIDATOR;
using qv_json_schema::Keyword;
using qv_json_schema::testing::Refusal;
using qv_json_schema::testing::undeclared;
using qv_json_schema::testing::wrong_type;

// One row of the table: `layer` is JSON text, and `refused` is the exact list of refusals
// expected, compared as a whole, so order and count matter. An empty list means that the layer
// must be accepted.
struct Case {
  const char* label;
  const char* layer;
  std::vector<Refusal> refused;
};

// Each refusal is a JSON Pointer into the layer plus the keyword that failed. A fault below a
// nullable section surfaces as one `any_of` at the section, so `/org` is expected rather than
// `/org/name`, while `manager_agent` and the data-sources entries report the inner path.
TEST(ConfigurationSchema, AcceptsAndRefusesLayersInPlace) {
  const std::vector<Case> cases = {
      {"the background's own key", R"({"background": {"always-on-voice": true}})", {}},
      {"an extensions table", R"({"extensions": {"default": ["x"], "lint": {"run": "y"}}})", {}},
      {"a top-level key nothing declares, with anything under it",
       R"({"manager-agent": {"context": 5}, "sandboxx": [1, {"a": null}]})",
       {}},
      {"an empty layer", "{}", {}},
      {"an undeclared key inside an own-schema section is named",
       R"({"sandbox": {"mod": "static", "allow-network": true}})",
       {undeclared("/sandbox", {"mod"})}},
      {"a wrong type inside a nullable section is one failed anyOf at the section",
       R"({"org": {"name": 5}})",
       {{"/org", Keyword::any_of}}},
      {"several faults inside a nullable section are still one",
       R"({"org": {"name": 5, "nmae": "x"}})",
       {{"/org", Keyword::any_of}}},
      {"a fault inside one data-sources entry stays in the entry",
       R"({"data-sources": {"mail": {"masking": "yes"}, "notes": {"masking": true}}})",
       {wrong_type("/data-sources/mail/masking")}},
      {"a fault inside manager_agent stays in place",
       R"({"manager_agent": {"context": {"workspace-index-path": 5}}})",
       {wrong_type("/manager_agent/context/workspace-index-path")}},
      {"manager_agent may be null", R"({"manager_agent": null})", {}},
      {"server as a single table", R"({"server": {"name": "a"}})", {wrong_type("/server")}},
      {"each server element follows the record",
       R"({"server": [{"name": "a"}, {"name": 5}]})",
       {wrong_type("/server/1/name")}},
      {"enforced as one text", R"({"enforced": "sandbox.mode"})", {wrong_type("/enforced")}},
      {"enforced with a number",
       R"({"enforced": ["sandbox.mode", 1]})",
       {wrong_type("/enforced/1")}},
      {"a format is never asserted", R"({"history-accounts": {"mail": {"port": 70000}}})", {}},
      {"a UI key is checked", R"({"editor": 1})", {wrong_type("/editor")}},
  };
  for (const Case& c : cases) {
    // A layer that is not valid JSON is a mistake in the table, so the assertion ends the whole
    // test, while a wrong refusal list lets the later rows run.
    const auto layer = qv_json::parse(c.layer);
    ASSERT_TRUE(layer.has_value()) << c.label;
    EXPECT_EQ(qv_json_schema::testing::refusals(VALIDATOR->validate(*layer)), c.refused) << c.label;
  }
}

TEST(ConfigurationSchema, ValidatingTwiceGivesTheSameViolations) {
  // Five faults: the undeclared `mod` counts once whatever its value, `org` fails its anyOf once,
  // `enforced` has two elements of the wrong type, and `server` is not an array.
  const auto layer =
      qv_json::parse(R"({"sandbox": {"mod": 1}, "org": 5, "enforced": [1, 2], "server": 1})");
  ASSERT_TRUE(layer.has_value());
  const auto first = VALIDATOR->validate(*layer);
  // Without the count, two empty results would compare equal below and the test would prove
  // nothing.
  EXPECT_EQ(first.size(), 5U) << qv_json_schema::testing::describe(first);
  EXPECT_EQ(VALIDATOR->validate(*layer), first);
}

TEST(ConfigurationSchemaDeathTest, ADocumentThatDoesNotCompileEndsTheProcess) {
  const auto document = qv_json::parse(R"({"$ref": "https://example.com/remote.json"})");
  ASSERT_TRUE(document.has_value());
  // The statement runs in a child process, and the pattern is matched against what that child
  // writes to standard error before it dies.
  EXPECT_DEATH((void)config_core::loader::compiled_schema::compile_schema(*document),
               "^Schema compilation should not fail: ");
}

}  // namespace
