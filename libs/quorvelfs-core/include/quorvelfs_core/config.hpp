#pragma once
// The configuration of one engine. Settings marked "carried" are kept for the
// hosts that read the configuration; the engine itself never reads them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quorvelfs_core/path_policy.hpp"
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core {

// Which content storage the engine uses.
namespace backstore_config {
struct InMemory {};
struct HostFs {
  std::filesystem::path root;
  bool prefer_native_snapshots = false;
};
struct Persistent {
  std::filesystem::path root;
};
struct RamDisk {
  std::uint64_t size_mb = 0;
};
struct BumpAllocator {
  std::filesystem::path device_path;
  std::uint64_t block_size = 4096;
};
}  // namespace backstore_config

using BackstoreConfig =
    std::variant<backstore_config::InMemory, backstore_config::HostFs, backstore_config::Persistent,
                 backstore_config::RamDisk, backstore_config::BumpAllocator>;

struct FsConfig {
  struct Memory {
    std::optional<std::uint64_t> max_bytes_in_memory;      // capacity of the in-memory backend
    std::optional<std::filesystem::path> spill_directory;  // carried
  };
  struct Overlay {
    std::optional<std::filesystem::path> lower_root;
    std::optional<std::string> visible_subdir;
    bool enabled = false;          // a lower layer and a backstore
    std::uint8_t copyup_mode = 0;  // carried
    MaterializationMode materialization = MaterializationMode::Lazy;
    bool reflink_required = false;
  };
  struct Interpose {
    std::uint64_t max_copy_bytes = 67108864;  // carried
    bool enabled = false;                     // host-path interposition of the namespace operations
    bool require_reflink = false;             // carried
    bool allow_windows_reparse = false;       // carried
  };
  struct Security {
    std::uint32_t default_uid = 0;
    std::uint32_t default_gid = 0;
    bool enforce_posix_permissions = false;
    bool enable_windows_acl_compat = false;  // carried
    bool root_bypass_permissions = false;
  };
  struct Cache {  // all carried for hosts
    std::uint32_t attr_ttl_ms = 1000;
    std::uint32_t entry_ttl_ms = 1000;
    std::uint32_t negative_ttl_ms = 1000;
    bool enable_readdir_plus = true;
    bool auto_cache = false;
    bool writeback_cache = false;
    bool direct_io = false;
    bool enable_passthrough = false;
  };
  struct Limits {
    // Per user (root too): what one user holds open never keeps another
    // from opening (vfs/handle_shares.hpp).
    std::uint32_t max_open_handles = 65536;
    std::uint32_t max_branches = 256;    // carried
    std::uint32_t max_snapshots = 4096;  // carried
  };

  Memory memory;
  PathPolicyConfig path_policy;
  Overlay overlay;
  Interpose interpose;
  BackstoreConfig backstore = backstore_config::InMemory{};
  Security security;
  Cache cache;
  Limits limits;
  CaseSensitivity case_sensitivity = CaseSensitivity::InsensitivePreserving;
  bool enable_xattrs = true;  // carried
  bool enable_ads = false;    // carried
  bool track_events = true;
};

}  // namespace quorvelfs_core
