/*
 * Keeps a pid file next to the socket, locked for as long as the daemon runs. PidFileGuard::write
 * opens, locks and fills the file and returns a guard owning descriptor and lock; the guard's
 * destructor removes the file if the path still names it. write_pid_file turns failure into a
 * warning and an empty result, so the caller can go on without one.
 */
#include "qv_fs_snapshots_daemon/program/pid_file.hpp"

#include <cerrno>
#include <string>

#include "log_targets.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

std::string failure(const qv_platform::HostError& error) {
  return error.text();
}

bool same_file(const struct ::stat& a, const struct ::stat& b) {
  // Inode numbers repeat across file systems, so the device must match too.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::filesystem::path pid_path_for_socket(std::string_view socket_path) {
  std::filesystem::path path(socket_path);
  // /tmp/a.sock becomes /tmp/a.pid; a name without an extension gets one added.
  path.replace_extension("pid");
  return path;
}

std::expected<PidFileGuard, qv_base::ErrorChain> PidFileGuard::write(
    std::shared_ptr<qv_platform::HostCalls> host, std::filesystem::path path, ::pid_t pid) {
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    if (auto made = host->create_directories(parent, 0777); !made)
      return std::unexpected(qv_base::ErrorChain(failure(made.error())));
  }
  // No O_TRUNC: the content of a file that turns out to be locked by a
  // running daemon must stay as it is.
  auto fd = host->open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!fd)
    return std::unexpected(qv_base::ErrorChain(failure(fd.error())));
  auto lock = qv_base::FlockGuard::try_lock(*fd, qv_base::LockMode::exclusive);
  // Two levels of result: an error here means the lock call failed, while an empty value below
  // means someone else holds the lock.
  if (!lock)
    return std::unexpected(qv_base::ErrorChain::from_os("locking " + path.string(), lock.error()));
  if (!*lock)
    return std::unexpected(
        qv_base::ErrorChain("pid file " + path.string() + " is locked by another running daemon"));
  // Safe to empty only once the lock is held. Without this, pid 123 written over 45678 would read
  // 12378.
  if (auto truncated = host->ftruncate(fd->get(), 0); !truncated)
    return std::unexpected(qv_base::ErrorChain(failure(truncated.error())));
  if (auto written = host->write_all(fd->get(), std::to_string(pid)); !written)
    return std::unexpected(qv_base::ErrorChain(failure(written.error())));
  return PidFileGuard(std::move(host), std::move(path), std::move(*fd), std::move(**lock));
}

PidFileGuard::~PidFileGuard() {
  if (!host_)
    return;  // moved from
  // The descriptor still refers to the file opened at start, while lstat tells what the path names
  // now, without following a link.
  const auto ours = host_->fstat(fd_.get());
  const auto named = host_->lstat(path_);
  if (!named) {
    if (named.error().code != ENOENT)
      QV_WARN(log_targets::kDaemon, "Failed to remove daemon PID file",
              {"error", named.error().text()}, {"path", path_.string()});
    return;
  }
  // Someone replaced the file while we ran; the new one is not ours to remove.
  if (ours && !same_file(*ours, *named))
    return;
  // ENOENT means the file went away after the lstat, which is the wanted end. Descriptor and lock
  // are members, so they are released only after this body.
  if (auto removed = host_->unlink(path_); !removed && removed.error().code != ENOENT)
    QV_WARN(log_targets::kDaemon, "Failed to remove daemon PID file",
            {"error", removed.error().text()}, {"path", path_.string()});
}

std::optional<PidFileGuard> write_pid_file(std::shared_ptr<qv_platform::HostCalls> host,
                                           std::string_view socket_path, ::pid_t pid) {
  // The guard gets a copy of the path, as the warning below still needs it.
  std::filesystem::path path = pid_path_for_socket(socket_path);
  auto guard = PidFileGuard::write(std::move(host), path, pid);
  if (!guard) {
    QV_WARN(log_targets::kDaemon, "Failed to write PID file",
            {"error", guard.error().with_causes()}, {"path", path.string()});
    return std::nullopt;
  }
  return std::optional<PidFileGuard>(std::move(*guard));
}

}  // namespace qv_fs_snapshots_daemon
