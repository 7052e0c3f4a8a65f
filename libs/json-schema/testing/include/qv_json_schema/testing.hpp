#pragma once
// Test helpers for modules that declare schema sections:
//
//   TEST(Sandbox, Schema) {
//     EXPECT_TRUE(qv_json_schema::testing::definition_matches<SandboxConfig>(R"({
//       "description": "...", "type": "object", "properties": {...}})"));
//     EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<SandboxConfig>());
//   }
//
// Documents compare as JSON: numbers by value (0 and 0.0 are the same),
// object members as sets, except that the members of "properties" must also
// come in the same order, since the order of a record's keys is part of what
// it declares. A failure names the first place that differs.
//
// A section's validation cases run against the section's own schema:
//
//   EXPECT_EQ(refusals_of<SandboxConfig>(*qv_json::parse(R"({"mod": "static"})")),
//             (std::vector<Refusal>{{"", Keyword::additional_properties, {"mod"}}}));

#include <gtest/gtest.h>

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/from_json.hpp"
#include "qv_json_schema/type_schema.hpp"
#include "qv_json_schema/validator.hpp"

namespace qv_json_schema::testing {

// The value the JSON text `text` spells, for tables of cases written as JSON; a
// text that does not parse fails the calling test and gives null.
[[nodiscard]] qv_json::Value json(std::string_view text);

// Where `actual` first differs from `expected` ("/properties/mode/type:
// expected "string", got "boolean""), or empty when they are the same.
[[nodiscard]] std::string first_difference(const qv_json::Value& actual,
                                           const qv_json::Value& expected);

// `actual` compared with the JSON text `expected_json`.
[[nodiscard]] ::testing::AssertionResult json_matches(const qv_json::Value& actual,
                                                      std::string_view expected_json);

// One line per violation, for failure messages.
[[nodiscard]] std::string describe(const std::vector<Violation>& violations);

// Every violation of `instance` against `document`; a document that does not
// compile is a test failure.
[[nodiscard]] ::testing::AssertionResult validates(const qv_json::Value& document,
                                                   const qv_json::Value& instance);

// Every violation of `instance` against `document`; a document that does not
// compile fails the calling test and gives no violations.
[[nodiscard]] std::vector<Violation> violations_against(const qv_json::Value& document,
                                                        const qv_json::Value& instance);

// Every violation of `instance` against T's schema alone: T generated with a
// fresh generator, its reference and the definitions it made assembled into
// one document (document_for), compiled by the validator.
template <class T>
[[nodiscard]] std::vector<Violation> violations_of(const qv_json::Value& instance) {
  return violations_against(document_for<T>(), instance);
}

// A violation as a test states it: where it lies in the instance, the keyword
// that refused it, and the keys it names (the undeclared keys of
// "additionalProperties", the missing key of "required"; none otherwise).
struct Refusal {
  std::string at;
  Keyword keyword = Keyword::type;
  std::vector<std::string> keys = {};

  friend bool operator==(const Refusal&, const Refusal&) = default;
  // "/limits: additionalProperties cpu", for failure messages.
  friend void PrintTo(const Refusal& refusal, std::ostream* out);
};

[[nodiscard]] std::vector<Refusal> refusals(const std::vector<Violation>& violations);

// The refusals of `instance` against T's schema alone (violations_of).
template <class T>
[[nodiscard]] std::vector<Refusal> refusals_of(const qv_json::Value& instance) {
  return refusals(violations_of<T>(instance));
}

// The refusals a table of cases states most often.
[[nodiscard]] Refusal undeclared(std::string at, std::vector<std::string> keys);
[[nodiscard]] Refusal missing(std::string at, std::string key);
[[nodiscard]] Refusal wrong_type(std::string at);
// A text that is none of an enumeration's spellings ("oneOf").
[[nodiscard]] Refusal unknown_value(std::string at);
// A text outside a plain string enumeration (one schema with an "enum" list).
[[nodiscard]] Refusal unlisted_word(std::string at);
// A value that takes none of a union's shapes ("anyOf").
[[nodiscard]] Refusal no_shape(std::string at);
[[nodiscard]] Refusal below_minimum(std::string at);

// One row of a section's table: a layer, as JSON text, checked against one
// record (`&refusals_of<Record>`), and the refusals it must give.
struct LayerCase {
  const char* label;
  std::vector<Refusal> (*record)(const qv_json::Value&);
  const char* layer;
  std::vector<Refusal> refused;
};

// Checks every row; a row whose layer does not parse fails.
void expect_refusals(std::span<const LayerCase> cases);

// The definitions that T's schema makes, keyed by name, after the final pass.
template <class T>
[[nodiscard]] qv_json::Value definitions_of() {
  SchemaGenerator generator;
  (void)subschema<T>(generator);
  qv_json::Value document = std::move(generator).into_document(qv_json::Value::object());
  const qv_json::Value* definitions = document.find("definitions");
  return definitions != nullptr ? *definitions : qv_json::Value::object();
}

// The keys of a record's definition, in order.
[[nodiscard]] std::vector<std::string> keys_of(const qv_json::Value& definition);

// The schema of `key` in a record's definition; a test failure, and null,
// when the record has no such key.
[[nodiscard]] const qv_json::Value& property_of(const qv_json::Value& definition,
                                                std::string_view key);

// T's definition compared with the JSON text `expected_json`.
template <NamedSchemaType T>
[[nodiscard]] ::testing::AssertionResult definition_matches(std::string_view expected_json) {
  const qv_json::Value definitions = definitions_of<T>();
  const std::string_view name = schema_name_of(named_type<T>().identity);
  const qv_json::Value* definition = definitions.find(name);
  if (definition == nullptr)
    return ::testing::AssertionFailure() << "no definition named " << name;
  return json_matches(*definition, expected_json);
}

// Checks the defaults of a record declared as a table: the JSON form of T{}
// validates against T's schema; read back through the table it writes the
// same JSON; and every "default" keyword of T's keys equals that key's value
// in it (null for an absent optional).
template <FieldRecord T>
[[nodiscard]] ::testing::AssertionResult defaults_round_trip() {
  const qv_json::Value written = to_json(T{});
  if (auto valid = validates(document_for<T>(), written); !valid)
    return valid << "\nthe defaults: " << qv_json::to_compact(written);
  auto read = qv_json::read_value<T>(written);
  if (!read)
    return ::testing::AssertionFailure()
           << "the defaults do not read back: " << read.error().to_string();
  if (const std::string difference = first_difference(to_json(*read), written);
      !difference.empty()) {
    return ::testing::AssertionFailure() << "the defaults read back differently: " << difference;
  }
  const qv_json::Value definitions = definitions_of<T>();
  const qv_json::Value& definition = *definitions.find(schema_name_of(T::schema_record.identity));
  for (const qv_json::Member& property : definition.find("properties")->as_object()) {
    const qv_json::Value* stated = property.value.find("default");
    if (stated == nullptr)
      continue;
    const qv_json::Value* actual = written.find(property.key);
    const qv_json::Value value = actual != nullptr ? *actual : qv_json::Value();
    if (const std::string difference = first_difference(value, *stated); !difference.empty()) {
      return ::testing::AssertionFailure() << "the \"default\" of " << property.key
                                           << " is not the member's initialiser: " << difference;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv_json_schema::testing
