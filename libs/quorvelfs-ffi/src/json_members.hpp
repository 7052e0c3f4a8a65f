#pragma once
// Reading the members of the JSON objects the volume hands over.

#include <string_view>

#include "qv_json/value.hpp"

namespace quorvelfs_ffi {

// The member named `key` of an object; null for a missing key or a value
// that is not an object. Of repeated keys the last one counts.
[[nodiscard]] const qv_json::Value* json_member(const qv_json::Value& object, std::string_view key);

}  // namespace quorvelfs_ffi
