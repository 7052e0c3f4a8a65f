// The generator: one fixture per rule, compared as JSON.

#include <gtest/gtest.h>

#include "fixture_records.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"
#include "qv_json_schema/type_schema.hpp"

namespace {

using qv_json::Value;
using qv_json_schema::testing::definition_matches;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json;
using qv_json_schema::testing::json_matches;

// Members of a JSON object are compared as a set, but the keys inside "properties" and the entries
// of a list are compared in order. The key order below is therefore part of the expectation:
// "zeta" stands first in the table, yet last in the sorted "required".
TEST(Generator, RecordKeysFollowTheirRules) {
  // Required keys sorted, properties in table order; optional, described and
  // bare references; a default carried in the schema; texts in their form.
  EXPECT_TRUE(definition_matches<fixtures::Section>(R"({
    "description": "First paragraph, continued on a second line.\n\nSecond paragraph.",
    "type": "object",
    "required": ["alpha", "bare-mode", "zeta"],
    "properties": {
      "zeta": {"description": "Last by name.", "type": "string"},
      "optional-mode": {"description": "An optional mode.",
                        "anyOf": [{"$ref": "#/definitions/Mode"}, {"type": "null"}]},
      "described-mode": {"description": "A described mode.",
                         "allOf": [{"$ref": "#/definitions/Mode"}]},
      "bare-mode": {"$ref": "#/definitions/Mode"},
      "limits": {"description": "First.", "allOf": [{"$ref": "#/definitions/Limits"}]},
      "other-limits": {"description": "Second.", "allOf": [{"$ref": "#/definitions/Limits2"}]},
      "paths": {"description": "Paths, one per line.", "default": ["/tmp", "/var/tmp"],
                "type": "array", "items": {"type": "string"}},
      "letters": {"description": "Letters.", "type": "object",
                  "additionalProperties": {"$ref": "#/definitions/Letter"}},
      "count": {"description": "Count.", "type": ["integer", "null"], "format": "uint32",
                "minimum": 0.0},
      "alpha": {"description": "First by name.", "type": "string"}
    },
    "additionalProperties": false
  })"));
}

// Section refers to Mode from three keys, yet one Mode definition may appear. Two different record
// types share the name Limits; the one met first keeps it and the next becomes Limits2, so
// references to the two stay apart.
TEST(Generator, EachIdentityHasOneDefinitionAndClashingNamesAreNumbered) {
  const Value definitions = definitions_of<fixtures::Section>();
  std::vector<std::string> names;
  for (const qv_json::Member& member : definitions.as_object())
    names.push_back(member.key);
  // A whole-vector comparison checks order, completeness and absence of repeats at once. The order
  // is that of first need: Section itself, then the types its properties reach from top to bottom.
  EXPECT_EQ(names, (std::vector<std::string>{"Section", "Mode", "Limits", "Limits2", "Letter"}));
  EXPECT_TRUE(json_matches(*definitions.find("Limits2"), R"({
    "description": "Second limits.", "type": "object",
    "properties": {"strict": {"description": "Strict.", "type": ["boolean", "null"]}}})"));
}

// A plain "enum" list has no room for a text per value, so an enumeration with value texts becomes
// a "oneOf" of single-value enums. Without value texts one "enum" list is enough.
TEST(Generator, EnumerationsWithAndWithoutValueTexts) {
  EXPECT_TRUE(definition_matches<fixtures::Mode>(R"({
    "description": "How strict.",
    "oneOf": [
      {"description": "Nothing is checked.", "type": "string", "enum": ["off"]},
      {"description": "Everything is checked.", "type": "string", "enum": ["strict"]}]})"));
  EXPECT_TRUE(definition_matches<fixtures::Letter>(
      R"({"description": "Two letters.", "type": "string", "enum": ["a", "b"]})"));
}

// Tree reaches itself through "children". Expanding the type in place would never end, so the
// items hold a reference by name. The record is open, so "additionalProperties" must be missing as
// well; an extra member would count as a difference.
TEST(Generator, SelfReferenceIsAReferenceToTheDefinitionBeingBuilt) {
  // No text on the record: no "description" at all.
  EXPECT_TRUE(definition_matches<fixtures::Tree>(R"({
    "type": "object", "required": ["name"],
    "properties": {
      "name": {"type": "string"},
      "children": {"description": "Subtrees.", "type": "array",
                   "items": {"$ref": "#/definitions/Tree"}}}})"));
}

// In "properties" the record's own keys come first and the embedded ones follow, while "required"
// is sorted over both: "base-name" precedes "own" there although "own" is the earlier property.
TEST(Generator, FlatteningAppendsTheEmbeddedKeysAndMergesClosedness) {
  // Open beside closed accepts undeclared keys; the own text replaces the
  // embedded record's; no definition is made for the embedded record.
  EXPECT_TRUE(definition_matches<fixtures::OpenEmbedding>(R"({
    "description": "Own text.", "type": "object", "required": ["base-name", "own"],
    "properties": {
      "own": {"description": "Own key.", "type": "string"},
      "shared": {"description": "Shared.", "type": ["boolean", "null"]},
      "base-name": {"description": "The base's name.", "type": "string"}}})"));
  EXPECT_EQ(definitions_of<fixtures::OpenEmbedding>().find("Base"), nullptr);
  // Closed beside closed stays closed; an empty own text leaves no text.
  EXPECT_TRUE(definition_matches<fixtures::ClosedEmbedding>(R"({
    "type": "object", "required": ["base-name"],
    "properties": {
      "own": {"type": ["boolean", "null"]},
      "shared": {"description": "Shared.", "type": ["boolean", "null"]},
      "base-name": {"description": "The base's name.", "type": "string"}},
    "additionalProperties": false})"));
}

// The records differ in what the round trip has to carry: Section has a list default, Tree refers
// to itself, OpenEmbedding is flattened, and WithInit holds a record that writes its absent
// optionals as null.
TEST(Generator, DefaultsRoundTrip) {
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<fixtures::Section>());
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<fixtures::Tree>());
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<fixtures::OpenEmbedding>());
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<fixtures::WithInit>());
}

TEST(Generator, ARecordMayWriteItsAbsentOptionalsAsNull) {
  const Value definitions = qv_json_schema::testing::definitions_of<fixtures::WithInit>();
  // The carried default shows the same nulls that the written record shows below. The reference
  // sits inside "allOf" because a description and a default stand next to it, and draft-07 ignores
  // keywords beside a bare "$ref".
  EXPECT_TRUE(json_matches(*definitions.find("WithInit")->find("properties")->find("init"), R"({
    "description": "Set-up.", "default": {"mode": null, "enabled": false, "runner": null},
    "allOf": [{"$ref": "#/definitions/Init"}]})"));
  fixtures::Init set;
  set.runner = "just";
  // This compares text, not JSON values, so key order counts too. Only `runner` was set: the
  // absent `mode` appears as null and `enabled` as its plain false.
  EXPECT_EQ(qv_json::to_compact(qv_json_schema::to_json(set)),
            R"({"mode":null,"enabled":false,"runner":"just"})");
  // Records that do not ask for it still leave their absent optionals out.
  EXPECT_EQ(qv_json::to_compact(qv_json_schema::to_json(fixtures::second::Limits{})), "{}");
}

TEST(Generator, DocumentPutsTheDraftFirstAndMovesReferencesBesideKeywords) {
  const Value document = qv_json_schema::document_for<fixtures::Tree>();
  // Checked on its own because the comparison below treats object members as a set and would
  // accept "$schema" in any place.
  EXPECT_EQ(document.as_object().front().key, "$schema");
  // The root reference shares its object with "$schema" and "definitions", so it moves into
  // "allOf". The reference under "items" stands alone and stays bare.
  EXPECT_TRUE(json_matches(document, R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "allOf": [{"$ref": "#/definitions/Tree"}],
    "definitions": {"Tree": {"type": "object", "required": ["name"], "properties": {
      "name": {"type": "string"},
      "children": {"description": "Subtrees.", "type": "array",
                   "items": {"$ref": "#/definitions/Tree"}}}}}})"));
}

// Directly under "properties" a key is a property name, so "$ref" there holds a schema and is no
// reference. Treating it as one would turn a declared property into an "allOf". The "$ref" under
// "items" is a real reference with a description beside it and has to move.
TEST(Generator, TheFinalPassLeavesPropertiesNamedRefAlone) {
  Value schema = json(R"({"properties": {"$ref": {"type": "string"}, "other": {}},
                            "items": {"$ref": "#/definitions/A", "description": "An A."}})");
  // The pass changes `schema` in place, so the comparison that follows reads the rewritten value.
  qv_json_schema::move_refs_beside_keywords(schema);
  EXPECT_TRUE(json_matches(schema, R"({"properties": {"$ref": {"type": "string"}, "other": {}},
    "items": {"allOf": [{"$ref": "#/definitions/A"}], "description": "An A."}})"));
}

// `inner` is the schema of the value itself and `optional` the schema expected once null is
// allowed too; both are JSON texts.
struct OptionalCase {
  const char* label;
  const char* inner;
  const char* optional;
};

// The form depends on where null can be added. A "type" takes it into its list, without repeating
// a null already there; a reference has no list of its own and needs "anyOf". The schema true
// accepts null already, and false accepts nothing, so null alone remains.
TEST(Generator, OptionalValuesAddNull) {
  const OptionalCase cases[] = {
      {"single type", R"({"type": "string"})", R"({"type": ["string", "null"]})"},
      {"type list", R"({"type": ["string", "integer"]})",
       R"({"type": ["string", "integer", "null"]})"},
      {"already nullable", R"({"type": ["string", "null"]})", R"({"type": ["string", "null"]})"},
      {"reference", R"({"$ref": "#/definitions/A"})",
       R"({"anyOf": [{"$ref": "#/definitions/A"}, {"type": "null"}]})"},
      {"any value", "true", "true"},
      {"no value", "false", R"({"type": "null"})"},
  };
  for (const OptionalCase& c : cases) {
    EXPECT_TRUE(json_matches(qv_json_schema::optional_schema(json(c.inner)), c.optional))
        << c.label;
  }
}

// Lines of one paragraph are joined by a single space, and paragraphs are parted by exactly one
// empty line. In the fourth case the two lines holding only a space and a tab count as empty and
// collapse into one break, " second" loses its indent and is joined with "third", and the final
// newline disappears.
TEST(Generator, TextForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"one line", "one line"},
      {"  joined\n   lines  ", "joined lines"},
      {"first\n\nsecond", "first\n\nsecond"},
      {"first\n \n\t\n second\nthird\n", "first\n\nsecond third"},
      {"\n\n", ""},
  };
  for (const auto& [written, formed] : cases)
    EXPECT_EQ(qv_json_schema::text_form(written), formed) << written;
  // An empty text sets nothing.
  EXPECT_TRUE(json_matches(qv_json_schema::with_description(json("{}"), " \n "), "{}"));
}

TEST(Generator, RecordsReadThroughTheirTable) {
  // "alpha" is the one required key left out; the optional ones may be missing without an error.
  // `message()` is compared because it leaves out the line and column that `to_string()` would
  // append.
  auto read = qv_json::read_text<fixtures::Section>(
      R"({"zeta": "z", "bare-mode": "strict", "letters": {"x": "b"}})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "missing field `alpha`");

  // All required keys are present now, so the unknown value of "bare-mode" is what stops the read.
  // With two permitted names the message joins them by "or" instead of listing them after "one
  // of".
  read =
      qv_json::read_text<fixtures::Section>(R"({"zeta": "z", "alpha": "a", "bare-mode": "loose"})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "unknown variant `loose`, expected `off` or `strict`");

  // The keys of the embedded record stand at the top level of the text, beside "own", and still
  // land in the `base` member.
  const auto embedding =
      qv_json::read_text<fixtures::OpenEmbedding>(R"({"own": "o", "base-name": "b"})");
  ASSERT_TRUE(embedding.has_value()) << embedding.error().to_string();
  EXPECT_EQ(embedding->base.base_name, "b");
  // Writing puts the embedded keys before the record's own, the reverse of their order in the
  // schema's "properties". The absent "shared" is left out.
  EXPECT_EQ(qv_json::to_compact(qv_json_schema::to_json(*embedding)),
            R"({"base-name":"b","own":"o"})");
}

TEST(Generator, AnOwningPointerIsAnOptionalValue) {
  // The held record is described like any optional reference: null is an alternative and "limits"
  // is not required.
  EXPECT_TRUE(definition_matches<fixtures::Holder>(R"({"type": "object", "properties": {
    "limits": {"description": "Held.",
               "anyOf": [{"$ref": "#/definitions/Limits"}, {"type": "null"}]}},
    "additionalProperties": false})"));
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<fixtures::Holder>());

  // A missing key and an explicit null must read the same, as a null pointer.
  for (const char* nothing : {"{}", R"({"limits": null})"}) {
    const auto read = qv_json::read_text<fixtures::Holder>(nothing);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->limits, nullptr) << nothing;
  }
  const auto held = qv_json::read_text<fixtures::Holder>(R"({"limits": {"cpus": 4}})");
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  // ASSERT ends the test here on a null pointer, before the next line would dereference it.
  ASSERT_NE(held->limits, nullptr);
  EXPECT_EQ(held->limits->cpus, 4U);
  EXPECT_EQ(qv_json::to_compact(qv_json_schema::to_json(*held)), R"({"limits":{"cpus":4}})");
}

}  // namespace
