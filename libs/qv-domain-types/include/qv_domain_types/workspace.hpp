#pragma once
// Where the snapshots daemon and its clients meet on disk: the daemon's socket,
// the runtime directory of FUSE mounts, and the directory name under which a
// ZFS clone gets its protected temporary mountpoint.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv_domain_types::workspace {

// Replaces the socket path when set to a non-empty UTF-8 value.
inline constexpr std::string_view kSnapshotsDaemonSocketEnv = "QV_FS_SNAPSHOTS_DAEMON_SOCKET";
// Replaces the FUSE runtime directory when set to a non-empty UTF-8 value.
inline constexpr std::string_view kFuseRuntimeDirEnv = "QUORVELFS_FUSE_RUNTIME_DIR";

// The daemon's fixed locations. The derived paths below consult the process
// environment on every call, so an override set after start-up is honoured.
struct DaemonPaths {
  std::filesystem::path system_dir;  // parent of the socket and the FUSE runtime directory
  std::filesystem::path socket_name;
  std::filesystem::path fuse_base_dir;  // carried for clients; nothing here reads it
  std::filesystem::path fuse_dir_name;  // carried for clients; nothing here reads it

  // "/var/run/quorvel", "qv-fs-snapshots-daemon", "/tmp", "quorvelfs-fuse".
  [[nodiscard]] static DaemonPaths for_current_platform();

  // $QV_FS_SNAPSHOTS_DAEMON_SOCKET, else system_dir / socket_name.
  [[nodiscard]] std::filesystem::path socket_path() const;
  // $QUORVELFS_FUSE_RUNTIME_DIR, else system_dir / "fuse-runtime" (relative
  // "fuse-runtime" when system_dir is empty).
  [[nodiscard]] std::filesystem::path fuse_runtime_dir() const;

  bool operator==(const DaemonPaths&) const = default;
};

// socket_path() of DaemonPaths::for_current_platform().
[[nodiscard]] std::filesystem::path get_default_socket_path();
// fuse_runtime_dir() of DaemonPaths::for_current_platform().
[[nodiscard]] std::filesystem::path get_default_fuse_runtime_dir();

// True when `path` lies, by whole components, under one of "/run/quorvelfsd",
// "/var/run/quorvelfsd", "/var/run/quorvel" or "/private/var/run/quorvel".
[[nodiscard]] bool is_system_wide_snapshots_socket(const std::filesystem::path& path);

// A single path component naming a clone's mountpoint directory: `name` with
// every character other than [A-Za-z0-9._-] replaced by "_", cut to 96
// characters, then "-" and the SHA-256 of `name` in lowercase hex. Never holds
// a slash; names that sanitise alike still differ by their digest.
[[nodiscard]] std::string zfs_clone_mount_component(std::string_view name);

}  // namespace qv_domain_types::workspace
