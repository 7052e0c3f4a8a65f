#pragma once
// The records a volume answers about itself: file-system statistics
// (FSStatFSResult), supported capabilities (FSVolumeSupportedCapabilities),
// path-configuration limits and the item-deactivation policy.

#include <cstdint>
#include <string>

namespace qv_platform::fskit {

struct StatFsResult {
  std::string type_name;
  std::uint64_t block_size = 0;
  std::uint64_t io_size = 0;
  std::uint64_t total_blocks = 0;
  std::uint64_t available_blocks = 0;
  std::uint64_t free_blocks = 0;
  std::uint64_t total_files = 0;
  std::uint64_t free_files = 0;
  friend bool operator==(const StatFsResult&, const StatFsResult&) = default;
};

// Every capability starts unset, as on a fresh capabilities object.
struct VolumeCapabilities {
  bool supports_hard_links = false;
  bool supports_symbolic_links = false;
  bool supports_persistent_object_ids = false;
  bool does_not_support_volume_sizes = false;
  bool supports_hidden_files = false;
  bool supports_64bit_object_ids = false;
  friend bool operator==(const VolumeCapabilities&, const VolumeCapabilities&) = default;
};

struct PathConfiguration {
  std::uint64_t maximum_link_count = 0;
  std::uint64_t maximum_name_length = 0;
  bool restricts_ownership_changes = false;
  bool truncates_long_names = false;
  std::uint64_t maximum_xattr_size = 0;
  std::uint64_t maximum_file_size = 0;
  friend bool operator==(const PathConfiguration&, const PathConfiguration&) = default;
};

// The FSKit item-deactivation option set, by its raw value.
struct ItemDeactivationOptions {
  std::uint32_t raw = 0;
  friend bool operator==(ItemDeactivationOptions, ItemDeactivationOptions) = default;
};

}  // namespace qv_platform::fskit
