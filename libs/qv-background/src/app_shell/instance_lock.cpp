/*
 * Keeps a second instance from running by taking an exclusive lock on a file. The caller gets the
 * held lock, a notice that another holder exists, or an error if the file could not be opened or
 * locked.
 */
#include "qv_background/app_shell/instance_lock.hpp"

#include <fcntl.h>

#include <system_error>

#include "qv_background/app_shell/owner_only_directory.hpp"
#include "shown_path.hpp"

namespace qv_background {

std::string InstanceAlreadyRunning::diagnostic() const {
  return "qv-background is already running (instance lock " + shown_path(lock_path) + ")";
}

std::expected<std::variant<InstanceLock, InstanceAlreadyRunning>, qv_base::ErrorChain>
acquire_instance_lock(const std::filesystem::path& path, qv_platform::HostCalls& host) {
  if (auto created = create_owner_only_parent(path, host); !created)
    return std::unexpected(std::move(created).error());

  // The lock counts, not the file's existence, so a leftover file does no harm. O_CLOEXEC keeps a
  // program started from here from inheriting the descriptor and holding the lock on.
  auto file = host.open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kInstanceLockFileMode);
  if (!file)
    return std::unexpected(
        qv_base::ErrorChain::from_os("opening the instance lock " + shown_path(path),
                                     std::error_code(file.error().code, std::system_category())));

  auto locked = qv_base::FlockGuard::try_lock(*file, qv_base::LockMode::exclusive);
  if (!locked)
    return std::unexpected(
        qv_base::ErrorChain::from_os("locking " + shown_path(path), locked.error()));
  // A lock held elsewhere is a normal result, not an error.
  if (!*locked)
    return InstanceAlreadyRunning{path};
  // The open file moves along with the guard, since the lock depends on its descriptor staying
  // open.
  return InstanceLock(path, *std::move(file), **std::move(locked));
}

}  // namespace qv_background
