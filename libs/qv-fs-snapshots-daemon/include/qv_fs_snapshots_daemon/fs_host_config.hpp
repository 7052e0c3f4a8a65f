#pragma once
// The configuration document "fs-config.json" that the snapshots daemon writes
// into a FUSE mount's runtime directory for the external FUSE host. The host
// reads the members in a fixed order and expects every one of them, so the
// writer always emits the full document in declaration order.
//
// Default member values are the ones the daemon writes; fs_host_config_for_mount
// fills in what comes from the mount request.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"

namespace qv_platform {
class HostCalls;
}

namespace qv_fs_snapshots_daemon::types {

enum class CaseSensitivity { kSensitive, kInsensitivePreserving };
enum class CopyupMode { kLazy, kEager };
enum class OverlayMaterialization { kLazy, kEager };
enum class OutsidePolicy { kReadOnly, kDeny };

struct FsHostMemoryConfig {
  std::optional<std::uint64_t> max_bytes_in_memory = std::uint64_t{64} << 30;
  std::optional<std::filesystem::path> spill_directory;
};

struct FsHostLimitsConfig {
  std::uint32_t max_open_handles = 65536;
  std::uint32_t max_branches = 1000;
  std::uint32_t max_snapshots = 10000;
};

struct FsHostCacheConfig {
  std::uint32_t attr_ttl_ms = 1000;
  std::uint32_t entry_ttl_ms = 1000;
  std::uint32_t negative_ttl_ms = 1000;
  bool enable_readdir_plus = true;
  bool auto_cache = true;
  bool writeback_cache = false;
  bool direct_io = true;
  bool enable_passthrough = true;
};

struct FsHostSecurityConfig {
  bool enforce_posix_permissions = true;
  std::uint32_t default_uid = 0;
  std::uint32_t default_gid = 0;
  bool enable_windows_acl_compat = false;
  bool root_bypass_permissions = false;
};

// The five backstore forms of the document. The daemon itself produces only
// InMemory, Persistent and RamDisk.
struct FsHostInMemoryBackstore {};
struct FsHostHostFsBackstore {
  std::filesystem::path root;
  bool prefer_native_snapshots = false;
};
struct FsHostPersistentBackstore {
  std::filesystem::path root;
};
struct FsHostRamDiskBackstore {
  std::uint32_t size_mb = 0;
};
struct FsHostBumpAllocatorBackstore {
  std::filesystem::path device_path;
  std::uint64_t block_size = 0;
};
using FsHostBackstore =
    std::variant<FsHostInMemoryBackstore, FsHostHostFsBackstore, FsHostPersistentBackstore,
                 FsHostRamDiskBackstore, FsHostBumpAllocatorBackstore>;

struct FsHostPathPolicy {
  std::vector<std::filesystem::path> workspace_roots;
  std::vector<std::filesystem::path> writable_carveouts;
  std::vector<std::filesystem::path> overlay_paths;
  std::vector<std::filesystem::path> blacklisted_paths;
  OutsidePolicy default_outside_policy = OutsidePolicy::kReadOnly;
};

struct FsHostOverlayConfig {
  bool enabled = false;
  std::optional<std::filesystem::path> lower_root;
  CopyupMode copyup_mode = CopyupMode::kLazy;
  std::optional<std::filesystem::path> visible_subdir;
  OverlayMaterialization materialization = OverlayMaterialization::kLazy;
  bool require_reflink = false;
  FsHostPathPolicy path_policy;
};

struct FsHostInterposeConfig {
  bool enabled = false;
  std::uint64_t max_copy_bytes = std::uint64_t{64} << 20;
  bool require_reflink = false;
  bool allow_windows_reparse = false;
  bool safety_net_subst = true;
};

struct FsHostConfig {
  CaseSensitivity case_sensitivity = CaseSensitivity::kSensitive;
  FsHostMemoryConfig memory;
  FsHostLimitsConfig limits;
  FsHostCacheConfig cache;
  bool enable_xattrs = true;
  bool enable_ads = false;
  bool track_events = false;
  FsHostSecurityConfig security;
  FsHostBackstore backstore;
  FsHostOverlayConfig overlay;
  FsHostInterposeConfig interpose;
};

// The document the daemon writes for `request`: writeback cache, owner and
// backstore from the request, everything else at its default. A HostFs
// backstore becomes the Persistent form on `host_fs_root`, the directory the
// daemon checked (and made) for the requester and holds: the host is given
// its /proc path, never the request's path, so a name swapped afterwards
// leads the host nowhere new. A HostFs request without a held root gets no
// store at all: the in-memory one.
[[nodiscard]] FsHostConfig fs_host_config_for_mount(const QuorvelFsFuseMountRequest& request,
                                                    const HeldDirectory* host_fs_root);

struct FsHostConfigError {
  enum class Kind {
    kSerialize,  // a path was not UTF-8; nothing was written
    kIo,         // opening or writing the file failed
  };
  Kind kind;
  std::string message;       // "failed to serialize config: ..." or the failed I/O step
  std::error_code io_error;  // set for kIo
};

// The pretty-printed document: two-space indentation, ": " after keys, no
// newline after the final brace.
[[nodiscard]] std::expected<std::string, FsHostConfigError> serialize_fs_host_config(
    const FsHostConfig& config);

// Serialises the whole document first, then writes it to a new file beside
// `path` and renames that over `path`, so a reader sees the old document or
// the new one, never part of one. The new file is created exclusively, never
// through a symbolic link, with mode 0644 whatever the umask: a link planted
// at `path` is replaced, not followed. On any failure `path` is left as it was
// and the new file is removed; the error names `path`.
[[nodiscard]] std::expected<void, FsHostConfigError> persist_fs_host_config(
    const std::filesystem::path& path, const FsHostConfig& config);
[[nodiscard]] std::expected<void, FsHostConfigError> persist_fs_host_config(
    qv_platform::HostCalls& host, const std::filesystem::path& path, const FsHostConfig& config);

}  // namespace qv_fs_snapshots_daemon::types
