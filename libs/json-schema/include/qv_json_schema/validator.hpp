#pragma once
// A JSON Schema validator for the keywords generated documents use.
//
//   auto validator = Validator::compile(document);   // once
//   for (const Violation& v : validator->validate(layer)) ...
//
// Assertions: "type", "enum", "const", "properties", "required",
// "additionalProperties", "items" (one schema for every element), "anyOf",
// "oneOf", "allOf", "$ref", "minimum", "maximum", "pattern", and the boolean
// schemas true and false. Everything else that changes nothing ("title",
// "description", "default", "definitions", "$schema", "format", unknown names)
// is an annotation. "format" is never asserted: a "uint32" or "uri" format
// must not make a value fail.
//
// Semantics follow JSON Schema 2020-12 where drafts differ: keywords beside a
// "$ref" are evaluated too. Numbers compare exactly across unsigned, signed
// and floating-point values (1 equals 1.0; 1.0 is an integer). "pattern" is
// an RE2 expression searched anywhere in the string (not anchored).
//
// Compilation refuses what this validator would get wrong rather than
// ignore: "$ref" other than a JSON Pointer into the same document ("#",
// "#/definitions/Name"; percent-encoding and ~0/~1 escapes are decoded), the
// list form of "items", and the assertion keywords it does not implement
// ("$id", "additionalItems", "dependencies", "not", "if", "patternProperties",
// "minLength", ...; validator_compile.cpp lists them).
//
// Validation never fails as an operation: it returns every violation, not
// only the first. A failed "anyOf" or "oneOf" is one violation at its own
// location (what failed inside its alternatives is not reported), except the
// optional form {"anyOf": [X, {"type": "null"}]}: by default a value other
// than null that fails it reports the violations of X, at their own
// locations (CompileOptions can keep the standard report). "allOf" and
// "$ref" report what fails inside them. "additionalProperties": false reports
// all unexpected names of one object in one violation; "required" one
// violation per missing name.
//
// A compiled validator is immutable: any number of threads may validate with
// it at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/value.hpp"

namespace qv_json_schema {

enum class Keyword : std::uint8_t {
  type,
  enum_values,
  const_value,
  required,
  additional_properties,
  any_of,
  one_of,
  minimum,
  maximum,
  pattern,
  false_schema,  // the boolean schema false, or "additionalProperties" / "items" set to it
};

// The keyword as a schema spells it ("additionalProperties"); "false" for the
// boolean schema.
[[nodiscard]] std::string_view keyword_name(Keyword keyword);

struct Violation {
  // Where the offending value lies in the instance, as an RFC 6901 JSON
  // Pointer: "" for the whole value, "/sandbox/rw-paths/0", "/a~1b" for the
  // member "a/b".
  std::string instance_pointer;
  Keyword keyword = Keyword::type;
  // additional_properties: every unexpected member name, in the instance's
  // order; required: the one missing name; type: the permitted types.
  std::vector<std::string> names;
  // const_value: the expected value; enum_values: the permitted values as one
  // array; minimum, maximum: the bound.
  qv_json::Value expected;
  // pattern: the regular expression.
  std::string pattern;

  friend bool operator==(const Violation&, const Violation&) = default;
};

// Why a document cannot be compiled, and where in it.
struct CompileError {
  std::string schema_pointer;  // JSON Pointer into the document
  std::string message;

  // "<message> (at <pointer>)", the root written as "#".
  [[nodiscard]] std::string describe() const;
};

// How a value other than null that fails an optional form
// {"anyOf": [X, {"type": "null"}]} is reported.
enum class OptionalFailures : std::uint8_t {
  // The violations of X, at their own locations: a misspelled key inside an
  // optional record is refused by name.
  reported_inside,
  // One "anyOf" violation at the value, as for any other "anyOf" and as
  // standard validators report it.
  collapsed,
};

struct CompileOptions {
  OptionalFailures optional_failures = OptionalFailures::reported_inside;
};

class Validator {
 public:
  [[nodiscard]] static std::expected<Validator, CompileError> compile(
      const qv_json::Value& document, CompileOptions options = {});

  // Every violation of `instance`, in the order the schema's keywords find
  // them; empty when the instance is valid.
  [[nodiscard]] std::vector<Violation> validate(const qv_json::Value& instance) const;
  // Whether `instance` is valid; stops at the first violation.
  [[nodiscard]] bool is_valid(const qv_json::Value& instance) const;

  struct Program;  // the compiled schema (validator_program.hpp)

 private:
  explicit Validator(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

}  // namespace qv_json_schema
