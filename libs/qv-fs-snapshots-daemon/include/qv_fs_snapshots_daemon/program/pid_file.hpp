#pragma once
// The daemon's pid file beside its socket: the decimal process id, nothing
// else. The file is opened without following a link and held under an
// exclusive flock for the whole run, so a second daemon on the same socket
// neither overwrites the live daemon's pid file nor removes it at exit.
//
//   std::optional<PidFileGuard> pid_file = write_pid_file(host, socket_path, pid);
//   ... serve ...
//   pid_file.reset();   // removes the file, if it is still the one written

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

// The socket path with its extension set to "pid": "snap.sock" gives
// "snap.pid", "qv-fs-snapshots-daemon" gives "qv-fs-snapshots-daemon.pid".
[[nodiscard]] std::filesystem::path pid_path_for_socket(std::string_view socket_path);

class PidFileGuard {
 public:
  // Creates the parent directories (0777 before umask), opens `path`
  // (0666 before umask, never through a link), takes the exclusive lock,
  // and only then replaces the content with `pid`. Fails with a text naming
  // the path; a file another process holds is left untouched.
  [[nodiscard]] static std::expected<PidFileGuard, qv_base::ErrorChain> write(
      std::shared_ptr<qv_platform::HostCalls> host, std::filesystem::path path, ::pid_t pid);

  PidFileGuard(PidFileGuard&&) noexcept = default;
  PidFileGuard& operator=(PidFileGuard&&) = delete;
  PidFileGuard(const PidFileGuard&) = delete;
  PidFileGuard& operator=(const PidFileGuard&) = delete;
  // Removes the file while the lock is still held, unless the path now
  // names another file. A file already gone is not reported; any other
  // failure gives the warning "Failed to remove daemon PID file".
  ~PidFileGuard();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  PidFileGuard(std::shared_ptr<qv_platform::HostCalls> host, std::filesystem::path path,
               qv_base::UniqueFd fd, qv_base::FlockGuard lock)
      : host_(std::move(host)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        lock_(std::move(lock)) {}

  std::shared_ptr<qv_platform::HostCalls> host_;
  std::filesystem::path path_;
  qv_base::UniqueFd fd_;  // declared before the lock, which borrows it
  std::optional<qv_base::FlockGuard> lock_;
};

// Writes the pid file for `socket_path`. On failure warns "Failed to write
// PID file" with `error` and `path` and returns nothing: the daemon runs on
// without one.
[[nodiscard]] std::optional<PidFileGuard> write_pid_file(
    std::shared_ptr<qv_platform::HostCalls> host, std::string_view socket_path, ::pid_t pid);

}  // namespace qv_fs_snapshots_daemon
