#pragma once
// The FUSE host's runtime directory and the files the daemon keeps in it for
// the host and for operators: the host configuration "fs-config.json", the
// pid file "quorvelfs-fuse-host.pid", the status summary "status.json", the
// mount point record "mountpoint" and the host's log
// "quorvelfs-fuse-host.log". There is one directory for all mounts (there is
// never more than one); a later mount overwrites an earlier one's files.
//
// The directory is shared by the hosts of every uid and root's host reads its
// configuration from it, so it stays the daemon's: it is never handed to a
// requester, and one an earlier version handed out is taken back. Every file
// is opened relative to the directory descriptor taken when it was prepared,
// never through a symbolic link and never blocking on a FIFO.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/fs_host_config.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

// The bytes as a path when they are UTF-8; else "invalid UTF-8 path: {}"
// naming the first invalid sequence.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> path_from_bytes(
    const types::ByteString& bytes);

// The runtime directory: QUORVELFS_FUSE_RUNTIME_DIR when it is set and UTF-8
// (even empty), else the daemon's default FUSE runtime directory.
[[nodiscard]] std::filesystem::path resolve_fuse_runtime_dir();

class FuseRuntimePaths {
 public:
  std::filesystem::path runtime_dir;
  std::filesystem::path config_path;       // "fs-config.json"
  std::filesystem::path pid_path;          // "quorvelfs-fuse-host.pid"
  std::filesystem::path status_path;       // "status.json"
  std::filesystem::path mount_point_file;  // "mountpoint"
  std::filesystem::path log_path;          // "quorvelfs-fuse-host.log"

  // Creates the runtime directory and its missing parents, sets the
  // directory's mode to 0755, makes it the daemon's own if it is not, and
  // records the held mount point by the name its descriptor has now, not
  // the text it was asked for by: a rename after the check cannot make the
  // record name another directory (a mount point removed since it was held
  // has no name: no record is written then). Fails with Io. Whatever was
  // done before a failure stays.
  [[nodiscard]] static std::expected<std::shared_ptr<const FuseRuntimePaths>, FuseError> prepare(
      const HeldDirectory& mount_point,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  // The same with the mount point's name already taken (name_of_held): the
  // daemon's own directory only is touched, never the requester's place.
  [[nodiscard]] static std::expected<std::shared_ptr<const FuseRuntimePaths>, FuseError> prepare(
      const std::optional<std::filesystem::path>& mount_point_name,
      std::shared_ptr<qv_platform::HostCalls> host);

  // Writes `config` to `config_path`: Runtime "failed to serialize config:
  // {}" or Io.
  [[nodiscard]] std::expected<void, FuseError> persist_config(
      const types::FsHostConfig& config) const;

  // Writes the pid file; a failure is the warning "failed to persist PID file".
  void write_pid(pid_t pid) const;
  // Removes the pid file; a missing one is fine, another failure is the
  // warning "failed to remove PID file". Never fails.
  void clear_pid() const;
  // Removes the mount point record; other failures than a missing file are
  // the warning "failed to remove mountpoint metadata".
  void remove_mount_point_file() const;
  // Replaces the content of "status.json".
  [[nodiscard]] qv_platform::HostResult<void> write_status(std::string_view document) const;
  // The host's log, opened for appending (created 0666 less the umask). A
  // log that is not the daemon's own single-named regular file is replaced
  // by a new one.
  [[nodiscard]] qv_platform::HostResult<qv_base::UniqueFd> open_log() const;

 private:
  FuseRuntimePaths(std::filesystem::path dir, qv_base::UniqueFd held,
                   std::shared_ptr<qv_platform::HostCalls> host);

  // Creates or truncates `name` in the held directory and writes `bytes`.
  [[nodiscard]] qv_platform::HostResult<void> write_file(std::string_view name,
                                                         std::string_view bytes) const;
  void remove_file(std::string_view name, std::string_view warning) const;

  qv_base::UniqueFd dir_;
  std::shared_ptr<qv_platform::HostCalls> host_;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
