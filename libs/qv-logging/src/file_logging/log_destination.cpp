/*
 * Decides what a log path leads to. prepare_destination opens the parent directory first and then
 * examines the last component relative to that held descriptor, so the check and the later open
 * use the same directory even if its path is renamed meanwhile. A character device becomes a plain
 * sink, a regular file or an absent entry becomes a ManagedLog, and anything else is refused.
 */
#include "qv_logging/file_logging/log_destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "host_failure.hpp"
#include "qv_base/try.hpp"

namespace qv_logging::file_logging {
namespace {

// As ManagedDirectory opens files, without create.
constexpr int kDeviceFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;

// A bare "app.log" has an empty parent, which could not be opened; "." stands for the current
// directory instead.
std::filesystem::path directory_of(const std::filesystem::path& log_path) {
  const std::filesystem::path parent = log_path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

Result<CharacterDeviceSink> open_device_sink(const ManagedDirectory& directory,
                                             const std::string& name,
                                             const std::filesystem::path& log_path) {
  QV_TRY(directory.validate_directory_identity());
  const std::string shown = log_path.string();
  qv_base::UniqueFd device = QV_TRY(
      at_path(directory.host().openat(directory.descriptor().get(), name, kDeviceFlags), shown));
  // Checks the type again on the open descriptor, because the entry may have been swapped since
  // prepare_destination looked at it.
  const struct stat status = QV_TRY(at_path(directory.host().fstat(device.get()), shown));
  if (!S_ISCHR(status.st_mode))
    return std::unexpected(Error::invalid_input(shown + " is not a character device"));
  return CharacterDeviceSink{std::move(device), directory.shared_host()};
}

}  // namespace

Result<LogDestination> prepare_destination(const std::filesystem::path& log_path, LogBounds bounds,
                                           std::shared_ptr<qv_platform::HostCalls> host) {
  const std::filesystem::path directory_path = directory_of(log_path);
  ManagedDirectory directory =
      QV_TRY(in_context(ManagedDirectory::open(directory_path, std::move(host)),
                        "opening log directory " + directory_path.string()));

  // A path such as "logs/" ends in an empty name, and "." and ".." name directories, so none of
  // them can be a log file.
  const std::string name = log_path.filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(Error::other("log path " + log_path.string() + " has no filename"));

  // Without following links, a symlink is reported as itself and is refused below even when it
  // points to a device or a regular file.
  const auto status =
      directory.host().fstatat(directory.descriptor().get(), name, AT_SYMLINK_NOFOLLOW);
  if (status && S_ISCHR(status->st_mode)) {
    return in_context(open_device_sink(directory, name, log_path),
                      "opening special log sink " + log_path.string());
  }
  if (status && S_ISLNK(status->st_mode))
    return std::unexpected(Error::other("refusing symlink log path " + log_path.string()));
  if (status && !S_ISREG(status->st_mode))
    return std::unexpected(
        Error::other("log path " + log_path.string() + " is not a regular file"));
  // ENOENT is the one failure let through: the log does not exist yet, and ManagedLog::prepare
  // takes over from there.
  if (!status && status.error().code != ENOENT)
    return std::unexpected(host_failure(status.error(), log_path.string()));

  return ManagedLog::prepare(std::move(directory), name, bounds, log_path);
}

}  // namespace qv_logging::file_logging
