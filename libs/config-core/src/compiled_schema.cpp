/*
 * Builds the configuration schema's validator on first use and shares it with every later caller.
 * Dereferencing a CompiledSchema reaches one function-local static, so the compile cost is paid
 * once per process.
 */
#include "config_core/loader/compiled_schema.hpp"

#include <cstdio>
#include <cstdlib>

#include "config_core/loader/schema_json.hpp"
#include "qv_trace/trace.hpp"

namespace config_core::loader::compiled_schema {

qv_json_schema::Validator compile_schema(const qv_json::Value& document) {
  auto compiled = qv_json_schema::Validator::compile(
      document, {.optional_failures = qv_json_schema::OptionalFailures::collapsed});
  // A schema that does not compile ends the process, so callers have no error to handle.
  if (!compiled) {
    std::fprintf(stderr, "Schema compilation should not fail: %s\n",
                 compiled.error().describe().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

const qv_json_schema::Validator& CompiledSchema::operator*() const {
  // Initialisation of a local static is thread-safe: concurrent first callers wait for one
  // compile.
  static const qv_json_schema::Validator validator = [] {
    qv_json_schema::Validator compiled = compile_schema(*schema_json::SCHEMA);
    QV_DEBUG("config_core::loader", "configuration schema compiled");
    return compiled;
  }();
  return validator;
}

}  // namespace config_core::loader::compiled_schema
