// The validator against the draft-07 files of the JSON Schema Test Suite, as
// Debian's json-schema-test-suite package installs them, for the keywords it
// implements. Groups that need something else are listed with the reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"
#include "qv_json_schema/validator.hpp"

namespace {

using qv_json::Value;
using qv_json_schema::Validator;

// Both tests read from this directory, and the fixture checks that it exists before either runs.
const std::filesystem::path kSuite = "/usr/share/json-schema-test-suite/tests/draft7";

// The files of the keywords this validator implements. Not run: optional/
// (format assertions, big numbers, ECMAScript regular expressions) and the
// files of keywords it refuses (contains, not, if-then-else, patternProperties,
// propertyNames, the length, size and uniqueness bounds, multipleOf, the
// exclusive bounds, refRemote).
constexpr std::string_view kFiles[] = {
    "type",    "enum",    "const",          "properties", "required",    "additionalProperties",
    "items",   "anyOf",   "oneOf",          "allOf",      "ref",         "minimum",
    "maximum", "pattern", "boolean_schema", "default",    "definitions",
};

// `file` and `group` together form the lookup key and must equal the suite's file name, without
// extension, and its group description exactly. `reason` is for the reader; the code does not use
// it.
struct Exclusion {
  std::string_view file;
  std::string_view group;
  std::string_view reason;
};

// Each entry has to be met exactly once in a run, because the number of groups skipped is compared
// with the size of this table. An entry with a misspelled group, with a file not listed in
// `kFiles`, or repeated makes the test fail, so the list cannot go stale unnoticed.
constexpr Exclusion kExclusions[] = {
    {"properties", "properties, patternProperties, additionalProperties interaction",
     "uses patternProperties and maxItems"},
    {"additionalProperties", "additionalProperties being false does not allow other properties",
     "uses patternProperties"},
    {"additionalProperties", "non-ASCII pattern with additionalProperties",
     "uses patternProperties"},
    {"items", "an array of schemas for items", "tuple form of items"},
    {"items", "items with boolean schemas", "tuple form of items"},
    {"anyOf", "anyOf with base schema", "uses minLength and maxLength"},
    {"oneOf", "oneOf with base schema", "uses minLength and maxLength"},
    {"ref", "relative pointer ref to array", "tuple form of items"},
    {"ref", "ref overrides any sibling keywords",
     "2020-12 evaluates keywords beside $ref, which draft-07 ignores; also uses maxItems"},
    {"ref", "remote ref, containing refs itself", "remote reference to the meta-schema"},
    {"ref", "Recursive references between schemas", "uses $id and relative references"},
    {"default", "invalid string value for default", "uses minLength"},
    {"definitions", "valid definition", "remote reference to the meta-schema"},
    {"definitions", "invalid definition", "remote reference to the meta-schema"},
};

// Files in which every group must be refused when compiled.
constexpr std::string_view kRefusedFiles[] = {"additionalItems", "dependencies"};

// Returns nothing after recording a failure, so callers only need to skip the file. EXPECT is used
// because ASSERT returns without a value and cannot stand in a function with a result. A file that
// cannot be opened yields empty text, which is not a JSON document, and so ends up as the same
// failure.
std::optional<Value> read_suite_file(std::string_view name) {
  std::ifstream in(kSuite / (std::string(name) + ".json"));
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = qv_json::parse(text.str());
  EXPECT_TRUE(parsed.has_value()) << name;
  if (!parsed)
    return std::nullopt;
  return *parsed;
}

// The result points into the constant table, so it stays valid for the whole run; null means the
// group is to be run.
const Exclusion* exclusion_for(std::string_view file, std::string_view group) {
  for (const Exclusion& exclusion : kExclusions) {
    if (exclusion.file == file && exclusion.group == group)
      return &exclusion;
  }
  return nullptr;
}

class Suite : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without the package reports
  // skipped tests instead of one failure per file.
  void SetUp() override {
    if (!std::filesystem::is_directory(kSuite))
      GTEST_SKIP() << kSuite << " is missing: scripts/setup-deps.sh installs "
                   << "json-schema-test-suite";
  }
};

TEST_F(Suite, SelectedGroupsValidateAsTheSuiteExpects) {
  std::size_t excluded_seen = 0;
  for (std::string_view file : kFiles) {
    const auto groups = read_suite_file(file);
    if (!groups)
      continue;
    for (const Value& group : groups->as_array()) {
      const std::string& description = group.find("description")->as_string();
      // The exclusion is looked up before compiling, since a group may be excluded precisely
      // because its schema would be refused.
      if (exclusion_for(file, description) != nullptr) {
        ++excluded_seen;
        continue;
      }
      // One compiled validator serves all tests of the group.
      auto validator = Validator::compile(*group.find("schema"));
      // A schema that does not compile is recorded as a failure and only this group is given up;
      // the remaining groups still run.
      if (!validator) {
        ADD_FAILURE() << file << " / " << description << ": " << validator.error().describe();
        continue;
      }
      for (const Value& test : group.find("tests")->as_array()) {
        const bool expected = test.find("valid")->as_bool();
        const Value& data = *test.find("data");
        // Both ways of asking are held to the suite's answer: the list of violations must be empty
        // exactly when the value is valid, and `is_valid` must agree with it.
        const auto violations = validator->validate(data);
        EXPECT_EQ(violations.empty(), expected) << file << " / " << description << " / "
                                                << test.find("description")->as_string() << "\n"
                                                << qv_json_schema::testing::describe(violations);
        EXPECT_EQ(validator->is_valid(data), expected)
            << file << " / " << description << " / " << test.find("description")->as_string();
      }
    }
  }
  // Every exclusion names a group that exists.
  EXPECT_EQ(excluded_seen, std::size(kExclusions));
}

// Only compilation is checked. The instances of these groups are not run, since a refused schema
// leaves no validator to run them with.
TEST_F(Suite, GroupsOfRefusedKeywordsDoNotCompile) {
  for (std::string_view file : kRefusedFiles) {
    const auto groups = read_suite_file(file);
    if (!groups)
      continue;
    for (const Value& group : groups->as_array()) {
      EXPECT_FALSE(Validator::compile(*group.find("schema")).has_value())
          << file << " / " << group.find("description")->as_string();
    }
  }
}

}  // namespace
