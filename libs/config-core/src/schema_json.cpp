#include "config_core/loader/schema_json.hpp"

#include "config_core/schema.hpp"
#include "qv_json_schema/generator.hpp"
#include "qv_trace/trace.hpp"

namespace config_core::loader::schema_json {

qv_json::Value build_schema_document() {
  qv_json_schema::SchemaGenerator generator;
  qv_json::Value root = schema::SchemaRoot::json_schema(generator);
  if (root.find("title") == nullptr)
    root.push("title", "SchemaRoot");
  return std::move(generator).into_document(std::move(root));
}

const qv_json::Value& SchemaDocument::operator*() const {
  // A function-local static: built once, the first caller building while any
  // other waits, and never rebuilt or released before the process ends.
  static const qv_json::Value document = [] {
    qv_json::Value built = build_schema_document();
    QV_DEBUG("config_core::loader", "configuration schema built");
    return built;
  }();
  return document;
}

}  // namespace config_core::loader::schema_json
