/*
 * Builds the engine's configuration from the volume's parsed JSON. Small typed readers over
 * json_member give an empty optional for a missing or wrongly typed member, and
 * engine_config_from_json turns that into a default, so nothing here reports an error. The values
 * the volume has no say in are set last.
 */
#include "engine_config.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "json_members.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsConfig;
namespace backstore_config = quorvelfs_core::backstore_config;

constexpr std::string_view kBumpAllocatorType = "bump_allocator";

std::optional<std::uint64_t> unsigned_member(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* value = json_member(object, key);
  if (value == nullptr || value->kind() != qv_json::Kind::unsigned_integer)
    return std::nullopt;
  return value->as_unsigned();
}

// Limits take the low 32 bits of what is given.
std::uint32_t limit_member(const qv_json::Value& object, std::string_view key,
                           std::uint32_t fallback) {
  const auto value = unsigned_member(object, key);
  // The cast keeps the value modulo 2^32, so 4294967297 gives 1. The fallback serves only a
  // missing or wrongly typed member: an explicit 0 stays 0.
  return value ? static_cast<std::uint32_t>(*value) : fallback;
}

std::optional<std::string> string_member(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* value = json_member(object, key);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->as_string();
}

// A backing file only for the exact type text and a device path to put it on.
std::optional<backstore_config::BumpAllocator> bump_allocator(const qv_json::Value& document) {
  const qv_json::Value* backstore = json_member(document, "backstore");
  if (backstore == nullptr || !backstore->is_object())
    return std::nullopt;
  const auto device_path = string_member(*backstore, "device_path");
  // An empty optional never equals the type text, so a missing type is refused here too. The test
  // of device_path must come before it is dereferenced.
  if (string_member(*backstore, "type") != kBumpAllocatorType || !device_path ||
      device_path->empty()) {
    return std::nullopt;
  }
  return backstore_config::BumpAllocator{
      .device_path = *device_path,
      .block_size = unsigned_member(*backstore, "block_size").value_or(4096)};
}

}  // namespace

FsConfig engine_config_from_json(const qv_json::Value& document) {
  FsConfig config;
  config.memory.max_bytes_in_memory = unsigned_member(document, "max_memory_bytes");
  if (auto spill = string_member(document, "spill_directory"))
    config.memory.spill_directory = std::move(*spill);
  // The fallbacks come from a default-constructed Limits, so they follow the core's own defaults.
  const FsConfig::Limits defaults;
  config.limits.max_open_handles =
      limit_member(document, "max_open_handles", defaults.max_open_handles);
  config.limits.max_branches = limit_member(document, "max_branches", defaults.max_branches);
  config.limits.max_snapshots = limit_member(document, "max_snapshots", defaults.max_snapshots);
  // An incomplete or unknown backstore selects the in-memory one without any error.
  if (auto bump = bump_allocator(document))
    config.backstore = std::move(*bump);
  else
    config.backstore = backstore_config::InMemory{};
  config.path_policy = {};
  config.overlay.lower_root.reset();
  config.overlay.enabled = false;
  config.case_sensitivity = quorvelfs_core::CaseSensitivity::InsensitivePreserving;
  config.track_events = true;
  return config;
}

}  // namespace quorvelfs_ffi
