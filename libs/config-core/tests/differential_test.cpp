// The compiled schema against an independent validator: Debian's
// python3-jsonschema, run as Draft 2020-12 over the same document, must give
// every fixture layer the same verdict.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config_core/loader/compiled_schema.hpp"
#include "config_core/loader/schema_json.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using config_core::loader::compiled_schema::VALIDATOR;
using config_core::loader::schema_json::SCHEMA;

// One config layer as JSON text, with the verdict the schema must give. Both tests below run over
// the same list.
struct Fixture {
  const char* layer;
  bool valid;
};

const std::vector<Fixture> kFixtures = {
    {R"({})", true},
    {R"({"background": {"always-on-voice": true}})", true},
    {R"({"extensions": {"default": ["a"], "trust": {"unsigned": "deny"}}})", true},
    {R"({"sandbox": {"allow-network": true}})", true},
    {R"({"sandbox": {"mod": "x"}})", false},
    {R"({"sandbox": null})", false},
    {R"({"org": {"name": "acme"}})", true},
    {R"({"org": {"name": 5}})", false},
    {R"({"org": null})", true},
    {R"({"org": {"roles": [{"id": "dev"}]}})", true},
    {R"({"org": {"roles": [{}]}})", false},
    {R"({"data-sources": {"mail": {"masking": true}}})", true},
    {R"({"data-sources": {"mail": {"masking": "yes"}}})", false},
    {R"({"data-sources": null})", true},
    {R"({"manager_agent": {"context": {"workspace-index-path": "x"}}})", true},
    {R"({"manager_agent": {"context": {"workspace-index-path": 5}}})", false},
    {R"({"manager_agent": {"enabled": true, "heartbeat_interval_secs": 5}})", true},
    {R"({"fleet_manager": {"enabled": "yes"}})", false},
    {R"({"server": [{"name": "a", "url": "https://x"}]})", true},
    {R"({"server": {"name": "a"}})", false},
    {R"({"enforced": ["sandbox.mode"]})", true},
    {R"({"enforced": "sandbox.mode"})", false},
    {R"({"enforced": ["a", 1]})", false},
    {R"({"history-accounts": {"mail": {"port": 70000}}})", true},
    {R"({"history-accounts": {"mail": {"port": -1}}})", false},
    {R"({"llm-provider": [{"name": "n", "base-url": "u"}]})", true},
    {R"({"llm-provider": [{"name": "n"}]})", false},
    {R"({"llm-proxy": {"url": "not a url at all"}})", true},
    {R"({"plugin-host": {"max-crashes": 3}})", true},
    {R"({"plugin-host": {"max-crashes": 1000000000000}})", false},
    {R"({"plugin-host": {"nope": 1}})", false},
    {R"({"default-agents": [{"software": "codex"}]})", true},
    {R"({"default-agents": [{"model": "sonnet"}]})", false},
    {R"({"ui": "tui"})", true},
    {R"({"ui": "gui"})", false},
    {R"({"editor": 1})", false},
    {R"({"credentials": {"bogus": 1}})", false},
    {R"({"research": {"timeout": -5}})", false},
    {R"({"import": {"concurrency": 2.0}})", true},
    {R"({"import": {"concurrency": 2.5}})", false},
    {R"({"step-up": {"methods": ["nope"]}})", false},
    {R"({"fleet-followers": [{}]})", false},
    {R"({"project-materializers": {"x": {"argv": ["a"], "protocol-version": 1}}})", true},
};

// Prints "valid" or "invalid" per layer; "no-jsonschema" when the module is
// not installed.
constexpr const char* kPythonCheck = R"(
import json, sys
try:
    from jsonschema import Draft202012Validator
except ImportError:
    print("no-jsonschema")
    sys.exit(0)
with open(sys.argv[1]) as f:
    validator = Draft202012Validator(json.load(f))
with open(sys.argv[2]) as f:
    for layer in json.load(f):
        print("valid" if validator.is_valid(layer) else "invalid")
)";

// The words must match what the Python script prints, as the outputs are compared as text.
std::string verdict(bool valid) {
  return valid ? "valid" : "invalid";
}

// Checks the compiled schema against the table alone, without Python, so the expected verdicts are
// tested even where the other test is skipped.
TEST(SchemaDifferential, FixtureVerdicts) {
  for (const Fixture& fixture : kFixtures) {
    const auto layer = qv_json::parse(fixture.layer);
    // Stops the test before the value is used if a fixture is not valid JSON.
    ASSERT_TRUE(layer.has_value()) << fixture.layer;
    EXPECT_EQ(VALIDATOR->is_valid(*layer), fixture.valid) << fixture.layer;
    // is_valid() and the error list from validate() are separate entry points and have to agree: a
    // valid layer gives an empty list, an invalid one at least one error.
    EXPECT_EQ(VALIDATOR->validate(*layer).empty(), fixture.valid) << fixture.layer;
  }
}

// Compares the two validators with each other and not with the table, so a wrong verdict in the
// table fails only the test above. A missing interpreter or module skips the test instead of
// failing it.
TEST(SchemaDifferential, Python3JsonschemaAgrees) {
  if (!qv_testkit::find_program("python3"))
    GTEST_SKIP() << "python3 missing";
  qv_testkit::TempDir dir("qv-schema-differential");
  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before Python opens it. The same holds for the layers file.
  std::ofstream(dir.path() / "schema.json") << qv_json::to_compact(*SCHEMA);
  // Joins the fixtures into one JSON array, so Python starts once for all of them. A size above 1
  // means something already follows the opening bracket, and a comma is due.
  std::string layers = "[";
  for (const Fixture& fixture : kFixtures)
    layers += std::string(layers.size() > 1 ? "," : "") + fixture.layer;
  std::ofstream(dir.path() / "layers.json") << layers << "]";

  // With "-c" Python puts the option itself in sys.argv[0], so the schema path arrives as argv[1]
  // and the layers path as argv[2].
  const auto output =
      qv_testkit::run_tool({"python3", "-c", kPythonCheck, (dir.path() / "schema.json").string(),
                            (dir.path() / "layers.json").string()});
  ASSERT_TRUE(output.has_value());
  // The script exits with status 0 when the module is missing, so this case shows in the output
  // and not as a failed run.
  if (*output == "no-jsonschema\n")
    GTEST_SKIP() << "python3-jsonschema missing";
  // One line per fixture in table order, the order in which the script walks the array. The text
  // begins with four times "valid" and then "invalid" for the misspelled sandbox key.
  std::string expected;
  for (const Fixture& fixture : kFixtures)
    expected += verdict(VALIDATOR->is_valid(*qv_json::parse(fixture.layer))) + "\n";
  EXPECT_EQ(*output, expected);
}

}  // namespace
