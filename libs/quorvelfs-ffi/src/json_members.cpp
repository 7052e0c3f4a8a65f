/*
 * Scans an object's members to the end, keeping the last match; the pointer returned refers into
 * that object.
 */
#include "json_members.hpp"

namespace quorvelfs_ffi {

const qv_json::Value* json_member(const qv_json::Value& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  const qv_json::Value* found = nullptr;
  for (const qv_json::Member& entry : object.as_object()) {
    if (entry.key == key)
      found = &entry.value;
  }
  return found;
}

}  // namespace quorvelfs_ffi
