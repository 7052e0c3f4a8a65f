#include "qv_fs_snapshots_daemon/held_directory.hpp"

#include <fcntl.h>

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
  return hold_directory_below(host, root->get(), path.relative_path(), flags);
}

std::expected<HeldDirectory, qv_platform::HostError> hold_directory_below(
    qv_platform::HostCalls& host, int dir, const fs::path& relative, int flags) {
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

}  // namespace qv_fs_snapshots_daemon
