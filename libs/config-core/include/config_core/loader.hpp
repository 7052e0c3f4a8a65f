#pragma once
// Turning one configuration file layer, as TOML text, into the JSON value the
// layered load merges, or into the faults that say why it cannot be used.
//
//   auto layer = config_core::loader::parse_layer(text, Scope::User);
//   if (!layer) warn(LayerFault::join(layer.error()));
//
// The steps: parse the TOML (a syntax error is the one fault, and nothing
// else runs); convert it to JSON; rewrite two legacy forms; then collect, in
// this order, the faults of the retired key `extras`, of reserved extension
// names and of the configuration schema. All three checks always run, so a
// layer can be refused for several reasons at once; a layer with any fault
// contributes nothing.
//
// A text that nests deeper than kMaxNesting levels is refused before it is
// read, with one fault at the line and column of the level too many, as a
// syntax error is. Each segment of a table header or of a key, each "[" or
// "{" that opens an array or inline table in a value, and the array of a
// "[[...]]" header count one level: "[a.b]" then "c = [1]" reaches level 4.
//
// TOML to JSON: tables become objects whose members are in byte order of
// their keys (every walk, and so the order of faults, follows it); integers
// stay 64-bit integers; finite floats stay floats, while nan and the
// infinities become null; a date, time or date-time becomes an object with
// the single member kDateTimeMarker holding its text ("1979-05-27T07:32:00Z"),
// so a schema that expects a string reports a type fault.
//
// Safe to call on several threads at once: the only shared object is the
// compiled schema, built once by whichever thread needs it first.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config_core/layer_fault.hpp"
#include "config_core/scope.hpp"
#include "qv_json/value.hpp"
#include "qv_json_schema/validator.hpp"

namespace config_core::loader {

// How deep a configuration file may nest (see above). Reading and tearing
// down nested tables recurses, so the stack sets the limit; no configuration
// comes near it.
inline constexpr std::size_t kMaxNesting = 128;

// The member name that marks a TOML date-time in the JSON value.
inline constexpr std::string_view kDateTimeMarker = "$__qv_toml_datetime";

struct ParsedLayer {
  qv_json::Value value;  // an object
  provenance::Scope scope = provenance::Scope::User;
};

// The layer's value, or a non-empty list of faults. Never fails otherwise.
[[nodiscard]] std::expected<ParsedLayer, std::vector<LayerFault>> parse_layer(
    std::string_view text, provenance::Scope scope);

// Moves the members of a top-level "general" table to the top level, in key
// order; a member whose key is already there is dropped (the top level
// wins). A "general" that is not a table stays as it is. A value that is not
// an object is left alone.
void flatten_general_section(qv_json::Value& value);

// A top-level "default-agents" table whose only member is the array
// "agents" becomes that array; an empty "default-agents" table is removed;
// any other form stays as written, for the schema to judge.
void unwrap_legacy_default_agents_table(qv_json::Value& value);

// One fault per leaf under a top-level "extras" (whatever its value):
// "extras.foo.bar: retired key; it is now extensions.foo.bar". An "extras"
// that is not a table, or an empty one, is one fault at "extras".
[[nodiscard]] std::vector<LayerFault> retired_key_faults(const qv_json::Value& value);

// Appends the dotted paths of `value`'s leaves, each "{prefix}.{key}...", to
// `out`, in key order. Unlike provenance leaves, an empty object is a leaf
// (its own path), and so is an array, never entered.
void collect_leaf_paths(const qv_json::Value& value, std::string_view prefix,
                        std::vector<std::string>& out);

// One fault per violation of the configuration schema, at the violation's
// dotted key ("a.b.0.c"; "(the file's top level)" for the whole value),
// worded by the keyword that failed.
[[nodiscard]] std::vector<LayerFault> schema_faults(const qv_json::Value& value);

// The fault one violation becomes, at its dotted key, worded by the keyword
// that failed:
//   additionalProperties  unexpected key(s): a, b
//   anyOf, oneOf          the value matches none of the permitted shapes
//   const                 the value must be <expected, compact JSON>
//   enum                  the value is not one of <permitted values, compact JSON>
//   a false schema        no value is permitted here
//   pattern               the value does not match <pattern>
//   required              missing required key <name as a JSON string>
//   type                  the value has the wrong type
//   anything else         the value does not validate
[[nodiscard]] LayerFault schema_fault(const qv_json_schema::Violation& violation);

}  // namespace config_core::loader
