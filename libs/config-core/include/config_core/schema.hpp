#pragma once
// The root of the configuration schema: one property per top-level key of a
// configuration file, each referring to its section record, followed by the
// plain top-level keys of the UI root.
//
// The root is open at the top level: a key no property names passes
// unchecked (the background process's own `background.always-on-voice`, the
// `extensions` table). It is open because the UI root, merged in after the
// section keys, declares no "additionalProperties", and the merge keeps the
// more permissive side. Inside a section, the section's own schema decides.
//
// Each section key takes one of five forms, which decide how a fault inside
// it is reported:
//   nullable reference  {"anyOf": [{"$ref"}, {"type": "null"}]}: any fault
//                       inside is one failed "anyOf" at the section's key
//   own schema          {"allOf": [{"$ref"}]}: each fault inside on its own,
//                       an undeclared key by name
//   nullable map        {"type": ["object", "null"], "additionalProperties": {"$ref"}}
//   list                {"type": "array", "items": {"$ref"}}
//   in place            the record's object schema itself, "type" ["object", "null"]
//
// Used only to build the schema document (loader/schema_json.hpp); no layer
// is ever read into these types.

#include "qv_json/value.hpp"
#include "qv_json_schema/generator.hpp"

namespace config_core::schema {

struct SchemaRoot {
  // The root object schema: "type", "description" and "properties" (the 38
  // section keys in order, then the 21 UI keys), no "required", no
  // "additionalProperties". Registers every record it refers to in
  // `generator`'s definitions; the document assembly adds the rest.
  [[nodiscard]] static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// The in-place schemas of `manager_agent` and `fleet_manager`: the record's
// own object schema with "type" ["object", "null"]; no definition is made.
[[nodiscard]] qv_json::Value optional_manager_agent_schema(
    qv_json_schema::SchemaGenerator& generator);
[[nodiscard]] qv_json::Value optional_fleet_manager_schema(
    qv_json_schema::SchemaGenerator& generator);

}  // namespace config_core::schema
