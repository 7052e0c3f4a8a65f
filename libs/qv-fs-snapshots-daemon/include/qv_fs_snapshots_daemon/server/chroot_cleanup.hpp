#pragma once
// Which chroot directories a sandboxed child may be started in, and the
// daemon may remove as root once it ends: a canonical, existing directory
// named "sandbox-…" inside one of the staging roots, that belongs to the
// peer that asked for the launch (a root peer may name anyone's).
//
//   auto canonical = authorize_chroot_cleanup_path(
//       "/tmp/qv-sandbox-chroot/sandbox-1", {.launching_uid = 501, .requester_uid = 501});
//   // or "chroot path basename must start with 'sandbox-'", ...
//
// A launch enters the directory it checked, not its path again: the path is
// looked up once, by opening it, and everything after is judged on that
// descriptor (its name, read back from it; its place within a staging root,
// walked up from it through ".."; its owner), through which the child then
// changes its root, so a name the peer swaps for a link afterwards leads
// nowhere else.
//
//   auto checked = hold_chroot_directory(path, users);
//   child: fchdir(checked->directory.fd) then chroot(".")
//
// Staging roots, in order: the value of QV_SANDBOX_CHROOT_STAGING when it is
// set and absolute (read at every check), then kDefaultChrootStagingRoot
// unless it is the same path. A root counts only when it is itself a real
// directory (not a symbolic link) owned by root or by the launching user, so
// a root planted in a shared temporary directory by someone else accepts
// nothing; it is held while the chroot directory is judged within it.
//
// The tree is removed with the requesting peer's rights, never more: what
// another user owns inside it, and mount points, stay (empty_directory);
// and it is removed from the directory held since the check, not from its
// path again.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::string_view kChrootStagingVariable = "QV_SANDBOX_CHROOT_STAGING";
inline constexpr std::string_view kDefaultChrootStagingRoot = "/tmp/qv-sandbox-chroot";
inline constexpr std::string_view kChrootNamePrefix = "sandbox-";

// Who a chroot directory serves: the user the child runs as, and the peer
// that asked for it (the daemon's own identity for a request without a
// peer). A peer other than root is told about the path only what its own
// lookup could find out: a name behind a directory closed to it gets one
// answer, whether it is there or not.
struct ChrootUsers {
  uid_t launching_uid = 0;
  uid_t requester_uid = 0;
  gid_t requester_gid = 0;
};

// A chroot directory that passed the checks, and the descriptor they were
// made on.
struct CheckedChroot {
  std::filesystem::path canonical;  // read back from `directory`: for logs and the clean-up
  HeldDirectory directory;
};

// The checks below, on the directory the path leads to when it is opened
// (after the peer's own lookup, which it must match).
[[nodiscard]] std::expected<CheckedChroot, qv_base::ErrorChain> hold_chroot_directory(
    std::string_view path, ChrootUsers users,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// The canonical path, or why it is refused: "chroot path must be absolute",
// "chroot path must exist and canonicalize: {system text}", "chroot path must
// end in a valid directory name", "chroot path basename must start with
// 'sandbox-'", "chroot path must be under QV_SANDBOX_CHROOT_STAGING or
// /tmp/qv-sandbox-chroot", "chroot path must be owned by the requesting uid
// {requester} (it is owned by uid {owner})", "chroot path {path} is not
// reachable by the requesting uid {requester}".
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain>
authorize_chroot_cleanup_path(std::string_view path, ChrootUsers users,
                              qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// Removes the checked chroot directory with the rights of `requester_uid`:
// its contents through the held directory itself (never following a link
// or entering another device, removing only what that user could remove
// itself), then its name, reached without following any link root does not
// control, and only while that name still leads to the held directory. A
// peer that renamed or swapped the name after the check gets its own
// directory emptied wherever it went, and nothing done at the name.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> remove_chroot_tree(
    const CheckedChroot& chroot, uid_t requester_uid,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace qv_fs_snapshots_daemon::server
