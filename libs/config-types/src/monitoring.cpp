/*
 * Describes a byte size as an unsigned integer or a string. The unit rules, by which 1 KB is 1000
 * bytes and 1 KiB is 1024, stand in the description only, as the string shape adds no pattern.
 */
#include "qv_config_types/monitoring.hpp"

#include "qv_json_schema/type_schema.hpp"
#include "union_schema.hpp"

namespace qv_config_types::monitoring {

qv_json::Value ByteSize::json_schema(qv_json_schema::SchemaGenerator& generator) {
  return detail::union_schema(
      "A byte size: an integer number of bytes, or a number with a unit.",
      {{qv_json_schema::subschema<std::uint64_t>(generator), "A plain number of bytes."},
       {qv_json_schema::subschema<std::string>(generator),
        R"(A number with a unit: `B`; `KB`, `MB`, `GB`, `TB` for powers of 1000; `KiB`, `MiB`,
        `GiB`, `TiB` for powers of 1024. The unit is matched in any case, a space may precede
        it, and a number without one counts bytes.)"}});
}

}  // namespace qv_config_types::monitoring
