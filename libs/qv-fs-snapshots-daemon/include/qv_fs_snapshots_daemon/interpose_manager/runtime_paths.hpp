#pragma once
// One interpose session's runtime directory and what the daemon keeps in it
// for the host and for the session's owner: "repo.json", the pid file
// "quorvelfs-daemon.pid", "status.json", the backstore directory
// "backstore-{pid}-{nanoseconds}-{sequence}" and the host's socket (by
// default "quorvelfs.sock"). Directories are 0770 and files 0660, all owned
// by the session's owner.
//
// The runtime directory and the socket's directory are chosen by the client
// and owned by the requester, yet the daemon (root) writes and removes
// entries in them. So both arrive held (hold_runtime_places, where the
// request was authorized), and every entry is opened, handed over or removed
// relative to the held directory: no symbolic link is followed, no FIFO
// waited on, only a socket is removed where the socket should be, only a
// regular file where the pid file should be, and the backstore tree is
// removed without leaving it.
//
//   auto paths = InterposeRuntimePaths::prepare(std::move(places), repo_root, {uid, gid},
//                                               sequence, host);
//   if (!paths) return paths.error();   // Io
//   (*paths)->persist_pid(child.pid());

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

enum class EntryKind : bool { file, directory };

// "backstore-{pid}-{nanoseconds since the epoch}-{sequence}".
[[nodiscard]] std::string unique_backstore_dir_name(pid_t pid, std::uint64_t epoch_nanoseconds,
                                                    std::uint64_t sequence);

// Hands the open file or directory `fd` to `owner` (a refused change of
// owner is ignored: the mode still applies), then sets 0770 for a directory
// or 0660 for a file. The status or mode call's error is returned.
[[nodiscard]] qv_platform::HostResult<void> set_owner_mode(qv_platform::HostCalls& host, int fd,
                                                           server::RequestedIdentity owner,
                                                           EntryKind kind);

// The "status.json" document: state (name), socket_path, pid,
// restart_count, log_path, runtime_dir, repo_root, last_error (null when
// empty), compact.
[[nodiscard]] std::string interpose_status_document(
    const types::QuorvelFsInterposeStatusData& status);

class InterposeRuntimePaths {
 public:
  std::filesystem::path runtime_dir;
  std::filesystem::path socket_path;
  std::filesystem::path backstore_dir;
  std::filesystem::path pid_path;     // "quorvelfs-daemon.pid"
  std::filesystem::path status_path;  // "status.json"
  std::filesystem::path log_path;     // "quorvelfs-daemon.log", reported only
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;

  // In the held runtime directory, creates the backstore directory named
  // with `backstore_sequence`, removes a stale socket from the held socket
  // directory, writes "repo.json" (a failure is ignored) and hands
  // everything to the owner. Fails with Io naming the path: a stale entry
  // at the socket path that is not a socket, or a failed creation or
  // removal. Directories made before a failure stay.
  [[nodiscard]] static std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError>
  prepare(InterposeRuntimePlaces places, std::string_view repo_root,
          server::RequestedIdentity owner, std::uint64_t backstore_sequence,
          std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  // Whether `candidate` would share this session's runtime directory or its
  // socket: judged on the held directories themselves, whatever names led
  // to them.
  [[nodiscard]] bool shares_place_with(const InterposeRuntimePlaces& candidate) const;
  [[nodiscard]] bool shares_place_with(const RuntimePlaceKey& candidate) const;

  // Replaces the pid file; a failure is the warning "failed to persist
  // interpose pid".
  void persist_pid(pid_t pid) const;
  // Replaces "status.json"; a failure is the warning "failed to persist
  // interpose status".
  void persist_status(const types::QuorvelFsInterposeStatusData& status) const;

  // Where the host binds its socket: the socket's name inside the held
  // socket directory, by that directory's /proc path.
  [[nodiscard]] std::string host_socket_path() const;
  // The held backstore directory's /proc path.
  [[nodiscard]] const std::string& host_backstore_path() const noexcept {
    return held_backstore_dir_.tool_path;
  }

  // Whether a socket is at the socket path now; anything else there is not
  // the host's and does not count.
  [[nodiscard]] qv_platform::HostResult<bool> socket_exists() const;
  // Hands the socket (never a link in its place) to the owner, 0660.
  [[nodiscard]] qv_platform::HostResult<void> hand_over_socket() const;
  // Removes the pid file if it is a regular file and the socket if it is a
  // socket: the failures, "failed to remove interpose PID file {}: {}" and
  // "failed to remove interpose socket {}: {}", joined by "; ".
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> remove_transient_files() const;
  // Removes the backstore directory and everything below it that its owner
  // could remove itself (all of it for root's sessions), never entering
  // another mount; already gone is success, and otherwise the error names
  // the first entry left. Blocking: callers run it off the runtime's thread.
  [[nodiscard]] qv_platform::HostResult<void> remove_backstore() const;

 private:
  InterposeRuntimePaths(InterposeRuntimePlaces places, std::string backstore_name,
                        server::RequestedIdentity owner, HeldDirectory backstore_dir_held,
                        std::shared_ptr<qv_platform::HostCalls> host);

  [[nodiscard]] server::RequestedIdentity owner() const { return {owner_uid, owner_gid}; }
  // Writes `bytes` to the session file `name`, then hands it over.
  // `warning` (when not empty) reports a failed write.
  void write_session_file(std::string_view name, std::string_view bytes,
                          std::string_view warning) const;
  // set_owner_mode, with the warning "failed to adjust permissions".
  void fix_path_perms(int fd, const std::filesystem::path& shown, EntryKind kind) const;
  // Removes `name` from `dir` if it is of the file type `type` (S_IF*).
  [[nodiscard]] qv_platform::HostResult<void> remove_if(int dir, const std::string& name,
                                                        unsigned type) const;

  std::string backstore_name_;
  std::string socket_name_;
  // The runtime directory, the socket's directory and the backstore as they
  // were checked or made: the host is handed these, never the paths.
  HeldDirectory held_runtime_dir_;
  HeldDirectory held_socket_dir_;
  HeldDirectory held_backstore_dir_;
  std::shared_ptr<qv_platform::HostCalls> host_;
};

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
