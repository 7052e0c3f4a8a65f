// How the validator reports what it finds, how it compares numbers, and what
// it refuses to compile.

#include <gtest/gtest.h>

#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"
#include "qv_json_schema/validator.hpp"

namespace {

using qv_json::Value;
using qv_json_schema::Validator;
using qv_json_schema::Violation;
using qv_json_schema::testing::describe;
using qv_json_schema::testing::json;

// Compiles and validates in one step. A schema that fails to compile records a test failure and
// gives an empty list, so a caller that expects no violations still does not pass by mistake.
std::vector<Violation> violations_of(std::string_view schema, std::string_view instance,
                                     qv_json_schema::CompileOptions options = {}) {
  auto validator = Validator::compile(json(schema), options);
  // The error is read only when there is no validator, because the streamed text is needed just in
  // that case.
  EXPECT_TRUE(validator.has_value()) << (validator ? "" : validator.error().describe());
  if (!validator)
    return {};
  return validator->validate(json(instance));
}

// Both alternatives fail, the first at two keys and the second by type, but none of that is
// listed: nothing tells which alternative was meant. Neither alternative is null, so the reporting
// for optional values does not apply.
TEST(Validator, AFailedAnyOfIsOneViolationAtItsOwnLocation) {
  const auto violations = violations_of(R"({
    "properties": {"org": {"anyOf": [{"$ref": "#/definitions/Org"}, {"type": "string"}]}},
    "definitions": {"Org": {"properties": {"name": {"type": "string"}, "size": {"type": "integer"}}}}})",
                                        R"({"org": {"name": 5, "size": "big"}})");
  EXPECT_EQ(describe(violations), "/org: anyOf\n");
}

// An optional record that is present reports what fails inside it, so that
// a misspelled key is refused by its name; null and a valid record pass.
TEST(Validator, AnOptionalValueReportsWhatFailsInsideIt) {
  // The place of the null alternative must not matter, so every case runs with both orders.
  for (const char* alternatives : {R"([{"$ref": "#/definitions/Org"}, {"type": "null"}])",
                                   R"([{"type": "null"}, {"$ref": "#/definitions/Org"}])"}) {
    const std::string schema = std::string(R"({"properties": {"org": {"anyOf": )") + alternatives +
                               R"(}}, "definitions": {"Org": {"type": "object",
        "additionalProperties": false, "properties": {"name": {"type": "string"},
        "kind": {"anyOf": [{"enum": ["a"]}, {"type": "null"}]}}}}})";
    // Each expected line is the instance location, the failed keyword and its details. For the
    // inner keys, the wrong type of "name" is reported before the unexpected "nmae", which belongs
    // to the object as a whole. For 5, the report is the record's own "type object", with no word
    // of "anyOf" or null.
    const struct {
      const char* label;
      const char* instance;
      const char* described;
    } cases[] = {
        {"null", R"({"org": null})", ""},
        {"valid", R"({"org": {"name": "x", "kind": null}})", ""},
        {"inner keys", R"({"org": {"name": 5, "nmae": "x"}})",
         "/org/name: type string\n/org: additionalProperties nmae\n"},
        {"an optional inside an optional", R"({"org": {"kind": "b"}})",
         "/org/kind: enum [\"a\"]\n"},
        {"not an object", R"({"org": 5})", "/org: type object\n"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(describe(violations_of(schema, c.instance)), c.described)
          << c.label << " " << alternatives;
    }
  }
}

// The standard report, asked for: an optional value that fails is one
// "anyOf" violation at its own place, whatever failed inside it.
TEST(Validator, AnOptionalValueCanBeReportedAsOneFailedAnyOf) {
  const char* schema = R"({"properties": {"org": {"anyOf": [{"$ref": "#/definitions/Org"},
      {"type": "null"}]}}, "definitions": {"Org": {"type": "object",
      "additionalProperties": false, "properties": {"name": {"type": "string"}}}}})";
  // This option replaces the default reporting, under which the first instance below would give
  // two violations inside "org" and the second "type object".
  const qv_json_schema::CompileOptions collapsed{qv_json_schema::OptionalFailures::collapsed};
  EXPECT_EQ(describe(violations_of(schema, R"({"org": {"name": 5, "nmae": "x"}})", collapsed)),
            "/org: anyOf\n");
  EXPECT_EQ(describe(violations_of(schema, R"({"org": 5})", collapsed)), "/org: anyOf\n");
  EXPECT_EQ(describe(violations_of(schema, R"({"org": null})", collapsed)), "");
}

TEST(Validator, ReferencesAndAllOfReportWhatFailsInsideThem) {
  // Every unexpected name of one object in one violation, in the instance's
  // order, beside the violations of the declared keys.
  const auto violations = violations_of(R"({
    "properties": {"sandbox": {"description": "The sandbox.",
                               "allOf": [{"$ref": "#/definitions/Sandbox"}]}},
    "definitions": {"Sandbox": {"type": "object", "additionalProperties": false,
                                "properties": {"mode": {"enum": ["off", "strict"]}}}}})",
                                        R"({"sandbox": {"modee": 1, "mode": "loose", "zz": 2}})");
  // Neither "allOf" nor the reference adds a violation of its own. The declared key comes first
  // although "modee" stands before "mode" in the instance, as the unexpected names are gathered
  // into one violation for the object.
  EXPECT_EQ(describe(violations),
            "/sandbox/mode: enum [\"off\",\"strict\"]\n"
            "/sandbox: additionalProperties modee zz\n");
}

// In a JSON Pointer "~" is written "~0" and "/" is written "~1", so that a key holding a slash is
// not taken for two steps: "a/b" becomes "a~1b" and "c~d" becomes "c~0d". The last step is the
// array index, 1, since the 0 before it is an integer and passes.
TEST(Validator, LocationsAreEscapedJsonPointers) {
  const auto violations = violations_of(
      R"({"additionalProperties": {"additionalProperties": {"items": {"type": "integer"}}}})",
      R"({"a/b": {"c~d": [0, "x"]}})");
  EXPECT_EQ(describe(violations), "/a~1b/c~0d/1: type integer\n");
}

// The first item has both names and adds nothing. The empty second item gives two violations, in
// the order of the schema's "required" list.
TEST(Validator, EachMissingRequiredNameIsItsOwnViolation) {
  const auto violations =
      violations_of(R"({"properties": {"list": {"items": {"required": ["name", "base-url"]}}}})",
                    R"({"list": [{"name": "x", "base-url": "y"}, {}]})");
  EXPECT_EQ(describe(violations), "/list/1: required name\n/list/1: required base-url\n");
}

// Draft-07 itself ignores keywords beside "$ref"; this validator applies both. The value 7 is an
// integer and fails only through the reference, while 2.5 is below 5 and fails only by the type
// beside it. The empty location is shown as "(root)".
TEST(Validator, KeywordsBesideAReferenceAreEvaluatedToo) {
  const std::string_view schema =
      R"({"$ref": "#/definitions/Small", "type": "integer", "definitions": {"Small": {"maximum": 5}}})";
  EXPECT_EQ(describe(violations_of(schema, "7")), "(root): maximum 5\n");
  EXPECT_EQ(describe(violations_of(schema, "2.5")), "(root): type integer\n");
}

// `valid` states whether the list of violations must be empty; which keyword failed is not
// compared.
struct ValidationCase {
  const char* label;
  const char* schema;
  const char* instance;
  bool valid;
};

// Converting one side to the other's type would go wrong here. 2^53 + 1 has no double and would
// round to 2^53, so 9007199254740993 would seem to meet a maximum of 9007199254740992.0. The
// largest u64 would likewise round up to 2^64 and seem equal to it. Read as unsigned,
// -9223372036854775808 would become 2^63 and pass a minimum of 0.
TEST(Validator, NumbersCompareExactlyAcrossTheirKinds) {
  const ValidationCase cases[] = {
      {"1.0 is an integer", R"({"type": "integer"})", "1.0", true},
      {"1.5 is not", R"({"type": "integer"})", "1.5", false},
      {"1 equals 1.0 in enum", R"({"enum": [1.0]})", "1", true},
      {"-1 equals -1.0 in const", R"({"const": -1})", "-1.0", true},
      {"2^53 + 1 is above the double next below it", R"({"maximum": 9007199254740992.0})",
       "9007199254740993", false},
      {"a double below 2^53 + 1", R"({"maximum": 9007199254740993})", "9007199254740992.0", true},
      {"a double above 2^53 + 1", R"({"maximum": 9007199254740993})", "9007199254740994.0", false},
      {"2^64 is above the largest u64", R"({"maximum": 18446744073709551615})",
       "18446744073709551616.0", false},
      {"a negative integer below a float minimum", R"({"minimum": -0.5})", "-1", false},
      {"an unsigned bound against a signed value", R"({"minimum": 0.0})", "-9223372036854775808",
       false},
      {"a bound met exactly", R"({"minimum": 10.0, "maximum": 10})", "10", true},
  };
  for (const ValidationCase& c : cases) {
    EXPECT_EQ(violations_of(c.schema, c.instance).empty(), c.valid) << c.label;
  }
}

// "format" is accepted but has no effect: 5000000000 passes as uint32 although the largest such
// number is 4294967295. A pattern may match anywhere in the string, so "b+" is found in "abbc";
// one that must cover the whole string has to carry its own "^" and "$". Values that are not
// strings pass.
TEST(Validator, FormatsAreNeverAssertedAndPatternsAreUnanchored) {
  const ValidationCase cases[] = {
      {"uint32 beyond 32 bits", R"({"type": "integer", "format": "uint32"})", "5000000000", true},
      {"a uri that is none", R"({"type": "string", "format": "uri"})", R"("not a uri")", true},
      {"pattern found inside", R"({"pattern": "b+"})", R"("abbc")", true},
      {"pattern absent", R"({"pattern": "b+"})", R"("ac")", false},
      {"pattern ignores other types", R"({"pattern": "b+"})", "12", true},
  };
  for (const ValidationCase& c : cases) {
    EXPECT_EQ(violations_of(c.schema, c.instance).empty(), c.valid) << c.label;
  }
  EXPECT_EQ(describe(violations_of(R"({"pattern": "^[a-f0-9]{64}$"})", R"("xyz")")),
            "(root): pattern ^[a-f0-9]{64}$\n");
}

// Exactly one alternative may hold. 1 is an integer below 2, so only the first does and it passes;
// 3 satisfies both; 1.5 satisfies neither. Both failures give the same single violation, which
// does not tell the two apart.
TEST(Validator, OneOfFailsOnNoneAndOnSeveralAlternatives) {
  const std::string_view schema =
      R"({"properties": {"v": {"oneOf": [{"type": "integer"}, {"minimum": 2}]}}})";
  EXPECT_TRUE(violations_of(schema, R"({"v": 1})").empty());
  for (const char* instance : {R"({"v": 3})", R"({"v": 1.5})"}) {
    EXPECT_EQ(describe(violations_of(schema, instance)), "/v: oneOf\n") << instance;
  }
}

// Even null is refused at "x", because a present key is enough to fail. The undeclared "y" passes,
// as nothing closes the object. The violation shows "false" where a keyword would stand.
TEST(Validator, AFalseSchemaRefusesAnyValueAtItsPlace) {
  EXPECT_EQ(describe(violations_of(R"({"properties": {"x": false}})", R"({"x": null, "y": 1})")),
            "/x: false\n");
}

// `pointer` is a place in the schema, not in an instance, and is empty for the root; `message` is
// compared word for word.
struct Refusal {
  const char* label;
  const char* schema;
  const char* pointer;
  const char* message;
};

// An unsupported keyword is an error when compiling, even deep inside a schema, instead of being
// ignored and letting wrong values pass. In the broken escapes, "~" may be followed only by 0 or
// 1, and "%" needs two hexadecimal digits. In the cycle, a leads to b and b's "anyOf" back to a,
// all judging the same value, so validation would never end.
TEST(Validator, RefusesWhatItWouldGetWrong) {
  const Refusal cases[] = {
      {"tuple items", R"({"items": [{"type": "integer"}]})", "/items",
       "`items` as a list of schemas (tuple form) is not supported"},
      {"additionalItems", R"({"additionalItems": false})", "/additionalItems",
       "keyword `additionalItems` is not supported by this validator"},
      {"dependencies", R"({"properties": {"a": {"dependencies": {"b": ["c"]}}}})",
       "/properties/a/dependencies", "keyword `dependencies` is not supported by this validator"},
      {"$id", R"({"$id": "http://example.com/root"})", "/$id",
       "keyword `$id` is not supported by this validator"},
      {"an unimplemented assertion", R"({"anyOf": [{"maxLength": 3}]})", "/anyOf/0/maxLength",
       "keyword `maxLength` is not supported by this validator"},
      {"remote reference", R"({"$ref": "other.json#/definitions/A"})", "/$ref",
       "`$ref` \"other.json#/definitions/A\" is not a JSON Pointer into this document"},
      {"dangling reference", R"({"$ref": "#/definitions/Missing", "definitions": {}})", "/$ref",
       "`$ref` \"#/definitions/Missing\" points at nothing"},
      {"broken escape", R"({"$ref": "#/a~2b"})", "/$ref",
       "`$ref` \"#/a~2b\" is not a JSON Pointer into this document"},
      {"broken percent escape", R"({"$ref": "#/a%zz"})", "/$ref",
       "`$ref` \"#/a%zz\" is not a JSON Pointer into this document"},
      {"reference cycle", R"({"$ref": "#/definitions/a", "definitions": {
         "a": {"$ref": "#/definitions/b"}, "b": {"anyOf": [{"$ref": "#/definitions/a"}]}}})",
       "", "references lead back here without descending into the value"},
      {"unknown type", R"({"type": ["string", "int"]})", "/type", "`type` names no JSON type: int"},
      {"invalid pattern", R"({"pattern": "(a"})", "/pattern",
       "`pattern` `(a` is invalid: missing ): (a"},
      {"a number where a schema belongs", R"({"properties": {"a": 3}})", "/properties/a",
       "a schema must be an object or a boolean"},
  };
  for (const Refusal& c : cases) {
    const auto compiled = Validator::compile(json(c.schema));
    // ASSERT stops the test if a schema compiles after all, because the lines below read an error
    // that would not exist.
    ASSERT_FALSE(compiled.has_value()) << c.label;
    EXPECT_EQ(compiled.error().schema_pointer, c.pointer) << c.label;
    EXPECT_EQ(compiled.error().message, c.message) << c.label;
  }
}

// This cycle is allowed because it passes through "properties" and "items": each round judges a
// smaller part of the instance, so it ends with the data. In the second instance the child has no
// "name" and is reported at its own place, while its empty "children" list leaves nothing further
// to check.
TEST(Validator, ARecursiveSchemaThatDescendsCompiles) {
  const std::string_view tree = R"({"$ref": "#/definitions/Tree", "definitions": {"Tree": {
    "required": ["name"], "properties": {"children": {"items": {"$ref": "#/definitions/Tree"}}}}}})";
  EXPECT_TRUE(violations_of(tree, R"({"name": "a", "children": [{"name": "b"}]})").empty());
  EXPECT_EQ(describe(violations_of(tree, R"({"name": "a", "children": [{"children": []}]})")),
            "/children/0: required name\n");
}

}  // namespace
