#pragma once
// The schema generator: turns type descriptions into one draft-07 document
// whose named types live under "#/definitions/".
//
// Every named type (a record, an enumeration, or a schema written by hand)
// has an identity, the full path of its C++ type, and a schema function. The
// generator makes one definition per identity; every use is a reference:
//
//   SchemaGenerator generator;
//   qv_json::Value root = subschema<SandboxConfig>(generator);   // {"$ref": ...}
//   qv_json::Value document = std::move(generator).into_document(root_schema);
//
// The definition's name is the identity's last segment ("SandboxConfig").
// A second identity with a name already taken gets the smallest free number
// counting from 2 ("SandboxConfig2"). A type met again while its own schema is
// being built (a record that refers to itself) gets its reference, not a
// second build: the definition is reserved before its schema function runs.
//
// Records and enumerations declared as tables (declare.hpp) and the type
// mapping of type_schema.hpp sit on top of this; schema functions written by
// hand use the edits below.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "qv_json/value.hpp"

namespace qv_json_schema {

class SchemaGenerator;

// The identifier of the draft-07 meta-schema, the document's "$schema".
inline constexpr std::string_view kDraft07MetaSchema = "http://json-schema.org/draft-07/schema#";

// A type that has a definition of its own.
struct NamedType {
  // "qv_config_types::sandbox::SandboxConfig": tells apart types of one name.
  std::string_view identity;
  // Builds the type's schema, asking `generator` for the types it uses.
  qv_json::Value (*build)(SchemaGenerator& generator) = nullptr;
};

// The definition name an identity asks for: its text after the last "::".
[[nodiscard]] std::string_view schema_name_of(std::string_view identity);

class SchemaGenerator {
 public:
  // {"$ref": "#/definitions/<Name>"}, generating the definition the first
  // time `type`'s identity is met.
  [[nodiscard]] qv_json::Value reference(const NamedType& type);

  // The definitions made so far, keyed by name, in the order first met.
  [[nodiscard]] const qv_json::Value& definitions() const { return definitions_; }

  // The whole document: "$schema", the members of `root`, then
  // "definitions" when there are any; every reference that has siblings is
  // moved into "allOf" (move_refs_beside_keywords). Consumes the generator.
  [[nodiscard]] qv_json::Value into_document(qv_json::Value root) &&;

 private:
  [[nodiscard]] std::string free_name(std::string_view wanted) const;

  qv_json::Value definitions_ = qv_json::Value::object();
  std::map<std::string, std::string, std::less<>> name_by_identity_;
  std::set<std::string, std::less<>> names_;
};

// ---- Edits of finished schemas ---------------------------------------------

// The text form of every description: paragraphs separated by exactly one
// blank line; the lines of a paragraph, each trimmed, joined by one space.
[[nodiscard]] std::string text_form(std::string_view text);

// `schema` with "description" set to the text form of `text` (replacing any
// description it had; a reference thereby gains a sibling, which the final
// pass moves into "allOf"). An empty text leaves the schema as it is. A `true`
// schema becomes an object; a `false` schema cannot carry text and is kept.
[[nodiscard]] qv_json::Value with_description(qv_json::Value schema, std::string_view text);

// The schema of an optional value: "null" joins a "type" (a single type
// becomes [type, "null"]); `true` stays; `false` becomes {"type": "null"};
// anything else becomes {"anyOf": [schema, {"type": "null"}]}.
[[nodiscard]] qv_json::Value optional_schema(qv_json::Value schema);

// Merges the object schema `embedded` into `own`, as a record that embeds
// every key of another: its properties follow the own ones, the "required"
// sets are joined (sorted), and "additionalProperties" merges so that the
// result refuses undeclared keys only when both refuse them (absent on either
// side gives absent, `true` on either gives `true`, a schema beside `false`
// gives the schema). Other members of `embedded` fill only what `own` lacks;
// the embedding record sets its own description afterwards.
[[nodiscard]] qv_json::Value flatten(qv_json::Value own, const qv_json::Value& embedded);

// The final pass over a finished schema: an object holding "$ref" together
// with any other keyword gets the reference moved into "allOf" as its single
// element, in the place "$ref" held. Walks every subschema, and nothing that
// is not a schema (a property named "$ref" stays a property).
void move_refs_beside_keywords(qv_json::Value& schema);

}  // namespace qv_json_schema
