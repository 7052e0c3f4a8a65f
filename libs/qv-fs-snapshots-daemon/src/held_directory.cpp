/*
 * Turns a directory into a held descriptor together with its status and a path that other
 * processes can use for it. The ways in differ only in how the descriptor is obtained, and all end
 * in held(), which fills in the rest. Later work goes through the descriptor, so renaming the
 * directory or replacing a part of its path does not change which directory is meant. name_of_held
 * goes the other way and asks the kernel for the current name.
 */
#include "qv_fs_snapshots_daemon/held_directory.hpp"

#include <fcntl.h>

#include <cerrno>

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;

std::expected<HeldDirectory, qv_platform::HostError> held(qv_platform::HostCalls& host,
                                                          qv_base::UniqueFd fd) {
  const auto status = host.fstat(fd.get());
  if (!status)
    return std::unexpected(status.error());
  const auto pid = host.getpid();
  if (!pid)
    return std::unexpected(pid.error());
  // Uses the daemon's own pid, since "self" would mean the child in a program it starts. With pid
  // 412 and descriptor 9 this is /proc/412/fd/9, good only while that descriptor stays open. Built
  // before the move below, which keeps the number.
  std::string tool_path = "/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd.get());
  return HeldDirectory{.fd = std::move(fd), .tool_path = std::move(tool_path), .status = *status};
}

}  // namespace

std::expected<HeldDirectory, qv_platform::HostError> hold_directory(qv_platform::HostCalls& host,
                                                                    const fs::path& path,
                                                                    int flags) {
  auto root = host.open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!root)
    return std::unexpected(root.error());
  // "/srv/repo" becomes "srv/repo" below the opened root, and "/" becomes empty, which the next
  // function handles.
  return hold_directory_below(host, root->get(), path.relative_path(), flags);
}

std::expected<HeldDirectory, qv_platform::HostError> hold_directory_below(
    qv_platform::HostCalls& host, int dir, const fs::path& relative, int flags) {
  // An empty relative path means the starting directory itself, so it is opened as ".".
  auto opened =
      host.open_beneath(dir, relative.empty() ? fs::path(".") : relative, flags | O_DIRECTORY);
  if (!opened)
    return std::unexpected(opened.error());
  return held(host, *std::move(opened));
}

std::expected<HeldDirectory, qv_platform::HostError> hold_opened_directory(
    qv_platform::HostCalls& host, qv_base::UniqueFd fd) {
  return held(host, std::move(fd));
}

std::expected<fs::path, qv_platform::HostError> name_of_held(qv_platform::HostCalls& host,
                                                             const HeldDirectory& directory) {
  const fs::path link = "/proc/self/fd/" + std::to_string(directory.fd.get());
  auto name = host.readlinkat(AT_FDCWD, link);
  if (!name)
    return std::unexpected(name.error());
  const auto gone = [&] {
    return std::unexpected(qv_platform::HostError{
        .call = qv_platform::HostCall::Readlinkat, .path = link.string(), .code = ENOENT});
  };
  // A name that is not absolute (a directory outside the daemon's root)
  // names nothing it can show; one removed since it was held has no name
  // left (the kernel shows its last with " (deleted)").
  if (name->empty() || name->front() != '/')
    return gone();
  // Checked after the name is read, so a directory removed in between is also reported as ENOENT.
  const auto status = host.fstat(directory.fd.get());
  if (!status)
    return std::unexpected(status.error());
  if (status->st_nlink == 0)
    return gone();
  return fs::path(*std::move(name));
}

}  // namespace qv_fs_snapshots_daemon
