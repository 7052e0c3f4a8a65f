#pragma once
// The validator of the configuration schema, one per process:
//
//   for (const auto& violation : config_core::loader::compiled_schema::VALIDATOR->validate(layer))
//
// Compiled on first use from SCHEMA (schema_json.hpp), which it builds first;
// immutable afterwards, so any number of threads may validate at once.
//
// It reports every violation, each at its place in the value as a JSON
// Pointer, with JSON Schema 2020-12 semantics whatever the document's own
// "$schema" says: keywords beside a reference are evaluated, "format" is an
// annotation. A failed optional section ({"anyOf": [section, null]}) is one
// failed "anyOf" at the section's key, as any failed "anyOf" is.
//
// The document depends only on the built-in records, so a failure to compile
// is a defect of the program: it ends the process with a message that
// begins "Schema compilation should not fail".

#include "qv_json/value.hpp"
#include "qv_json_schema/validator.hpp"

namespace config_core::loader::compiled_schema {

// A handle on the process-wide validator; dereferencing it compiles the
// validator the first time.
struct CompiledSchema {
  [[nodiscard]] const qv_json_schema::Validator& operator*() const;
  [[nodiscard]] const qv_json_schema::Validator* operator->() const { return &**this; }
};

inline constexpr CompiledSchema VALIDATOR{};

// Compiles `document` the way VALIDATOR is compiled; a document that does not
// compile ends the process with "Schema compilation should not fail: " and
// the reason.
[[nodiscard]] qv_json_schema::Validator compile_schema(const qv_json::Value& document);

}  // namespace config_core::loader::compiled_schema
