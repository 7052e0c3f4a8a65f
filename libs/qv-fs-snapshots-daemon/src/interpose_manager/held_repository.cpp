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
  // The requester's path is looked up once, by opening it: what is held is
  // the place, and its name is read back from the descriptor, never from
  // the path resolved a second time.
  auto opened = host.open(*requested, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto refused = [&](const qv_platform::HostError& failure) {
    switch (failure.code) {
      case ENOTDIR:
        return InterposeError::runtime("repository root is not a directory: " +
                                       requested->string());
      case ENOENT:
        return InterposeError::runtime("repository root does not exist: " + requested->string());
      default:
        return InterposeError::runtime("cannot hold repository root " + requested->string() + ": " +
                                       failure.text());
    }
  };
  if (!opened)
    return std::unexpected(refused(opened.error()));
  auto held = hold_opened_directory(host, *std::move(opened));
  if (!held)
    return std::unexpected(refused(held.error()));
  auto name = name_of_held(host, *held);
  if (!name)
    return std::unexpected(refused(name.error()));
  return std::make_shared<const HeldRepository>(
      HeldRepository{.directory = *std::move(held), .shown = qv_base::utf8_lossy(name->native())});
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
