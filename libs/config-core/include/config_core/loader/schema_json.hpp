#pragma once
// The configuration schema document, one per process:
//
//   const qv_json::Value& document = *config_core::loader::schema_json::SCHEMA;
//
// Built on first use from the built-in records alone (no file can change
// it), by whichever thread comes first while the others wait; immutable
// afterwards. Members: "$schema" (the draft-07 meta-schema), "title"
// "SchemaRoot", the root's "description", "type" and "properties", and
// "definitions", one per record the root refers to. A reference that has
// sibling keywords is moved into an "allOf" of one element. The document is
// never written anywhere; the validator compiles it.

#include "qv_json/value.hpp"

namespace config_core::loader::schema_json {

// A handle on the process-wide document; dereferencing it builds the
// document the first time.
struct SchemaDocument {
  [[nodiscard]] const qv_json::Value& operator*() const;
  [[nodiscard]] const qv_json::Value* operator->() const { return &**this; }
};

inline constexpr SchemaDocument SCHEMA{};

// A fresh document, built the way SCHEMA is; two builds are equal.
[[nodiscard]] qv_json::Value build_schema_document();

}  // namespace config_core::loader::schema_json
