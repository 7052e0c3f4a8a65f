#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"

#include <fcntl.h>

#include <cerrno>

#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

std::expected<std::shared_ptr<const HeldRepository>, InterposeError> hold_repository(
    const types::ByteString& repo_root, qv_platform::HostCalls& host) {
  auto requested = path_from_bytes(repo_root);
  if (!requested)
    return std::unexpected(requested.error());
  auto resolved = host.realpath(*requested);
  if (!resolved)
    return std::unexpected(
        InterposeError::runtime("repository root does not exist: " + requested->string()));
  auto held = hold_directory(host, *resolved, O_RDONLY | O_CLOEXEC);
  if (!held) {
    switch (held.error().code) {
      case ENOTDIR:
        return std::unexpected(
            InterposeError::runtime("repository root is not a directory: " + resolved->string()));
      case ENOENT:
        return std::unexpected(
            InterposeError::runtime("repository root does not exist: " + resolved->string()));
      default:
        auto error = held.error();
        error.path = resolved->string();
        return std::unexpected(InterposeError::runtime("cannot hold repository root " +
                                                       resolved->string() + ": " + error.text()));
    }
  }
  return std::make_shared<const HeldRepository>(HeldRepository{
      .directory = *std::move(held), .shown = qv_base::utf8_lossy(resolved->native())});
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
