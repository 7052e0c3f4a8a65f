#pragma once
// Which chroot directories the daemon may remove as root once a sandboxed
// child ends: a canonical, existing directory named "sandbox-…" inside one
// of the staging roots.
//
//   auto canonical = authorize_chroot_cleanup_path("/tmp/qv-sandbox-chroot/sandbox-1", 501);
//   // or "chroot path basename must start with 'sandbox-'", ...
//
// Staging roots, in order: the value of QV_SANDBOX_CHROOT_STAGING when it is
// set and absolute (read at every check), then kDefaultChrootStagingRoot
// unless it is the same path. A root counts only when it is itself a real
// directory (not a symbolic link) owned by root or by the launching user, so
// a root planted in a shared temporary directory by someone else accepts
// nothing.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::string_view kChrootStagingVariable = "QV_SANDBOX_CHROOT_STAGING";
inline constexpr std::string_view kDefaultChrootStagingRoot = "/tmp/qv-sandbox-chroot";
inline constexpr std::string_view kChrootNamePrefix = "sandbox-";

// The canonical path, or why it is refused: "chroot path must be absolute",
// "chroot path must exist and canonicalize: {system text}", "chroot path must
// end in a valid directory name", "chroot path basename must start with
// 'sandbox-'", "chroot path must be under QV_SANDBOX_CHROOT_STAGING or
// /tmp/qv-sandbox-chroot".
[[nodiscard]] std::expected<std::filesystem::path, std::string> authorize_chroot_cleanup_path(
    std::string_view path, uid_t launching_uid,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// Removes the tree at the canonical `path` as root: its parent is reached
// without following any link root does not control, and the tree is removed
// through directory descriptors, never following a link inside it.
[[nodiscard]] std::expected<void, std::string> remove_chroot_tree(
    const std::filesystem::path& path,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace qv_fs_snapshots_daemon::server
