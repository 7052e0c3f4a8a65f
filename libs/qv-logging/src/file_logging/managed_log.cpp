/*
 * Keeps an active log file and its numbered rotations within fixed bounds, inside a directory held
 * open by descriptor. Preparing the log and writing a record both take an exclusive flock on a
 * separate lock file, then check that the directory and the lock file are still the ones named,
 * and only then touch the log. The methods ending in _locked rely on that order. The active file
 * is opened and measured afresh for each record, so rotations made by another process are noticed.
 */
#include "qv_logging/file_logging/managed_log.hpp"

#include <sys/stat.h>

#include <charconv>

#include "host_failure.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/try.hpp"

namespace qv_logging::file_logging {
namespace {

// The number of a rotation named `name` of `active`: "d.log.007" gives 7.
// Nothing for other names and for numbers beyond 64 bits.
std::optional<std::uint64_t> rotation_number(std::string_view name, std::string_view active) {
  // At least one character must follow the dot: for "d.log" the name needs 7 characters, so
  // "d.log." is refused. The size test also keeps the index in range.
  if (!name.starts_with(active) || name.size() < active.size() + 2 || name[active.size()] != '.')
    return std::nullopt;
  const std::string_view digits = name.substr(active.size() + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Parsing stops at the first non-digit, so "d.log.7x" is refused, and so is "d.log.lock", which
  // keeps the lock file out of pruning.
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return number;
}

}  // namespace

std::string rotated_name(std::string_view name, std::uint64_t number) {
  return std::string(name) + "." + std::to_string(number);
}

std::string suffixed_name(std::string_view name, std::string_view suffix) {
  return std::string(name) + "." + std::string(suffix);
}

ManagedLog::ManagedLog(ManagedDirectory directory, std::string active_name, qv_base::UniqueFd lock,
                       LogBounds bounds)
    : directory_(std::move(directory)),
      active_name_(std::move(active_name)),
      lock_name_(suffixed_name(active_name_, "lock")),
      lock_(std::move(lock)),
      bounds_(bounds) {}

Result<ManagedLog> ManagedLog::prepare(ManagedDirectory directory, std::string active_name,
                                       LogBounds bounds, const std::filesystem::path& log_path) {
  const std::string lock_name = suffixed_name(active_name, "lock");
  qv_base::UniqueFd lock =
      QV_TRY(in_context(directory.open_private_regular(lock_name, CreateFile::yes),
                        "opening log lock " + directory.shown(lock_name)));
  // The moves come after the lock file is opened, because that step still reads both arguments.
  ManagedLog log(std::move(directory), std::move(active_name), std::move(lock), bounds);
  QV_TRY(in_context(log.prepare_locked(), "preparing bounded log " + log_path.string()));
  return log;
}

Result<void> ManagedLog::prepare_locked() const {
  const qv_base::FlockGuard held = QV_TRY(lock());
  QV_TRY(validate_locked());
  QV_TRY(prune_extra_rotations_locked());
  // A missing file is normal on a first run, but validate_existing never creates one and would
  // fail on it.
  if (QV_TRY(exists(active_name_)))
    QV_TRY(validate_existing(active_name_));
  // The active file counts as one of the retained files: with 3 retained, the rotations are N.1
  // and N.2.
  for (std::uint64_t number = 1; number < bounds_.retained_files; ++number) {
    if (QV_TRY(exists(numbered(number))))
      QV_TRY(validate_existing(numbered(number)));
  }
  const std::uint64_t size = QV_TRY(size_of(QV_TRY(open_active())));
  // An empty file is not worth rotating, whatever the limit.
  if (size != 0 && size >= bounds_.max_file_size_bytes)
    QV_TRY(rotate_locked());
  return {};
}

Result<void> ManagedLog::write_record_bounded(std::string_view record) {
  const qv_base::FlockGuard held = QV_TRY(lock());
  QV_TRY(validate_locked());
  // Such a record would not fit even an empty file, so it is refused before a rotation can discard
  // anything.
  if (record.size() > bounds_.max_file_size_bytes)
    return std::unexpected(Error::invalid_input("log record exceeds configured file size"));

  qv_base::UniqueFd active = QV_TRY(open_active());
  const std::uint64_t size = QV_TRY(size_of(active));
  // The first comparison keeps the unsigned subtraction from wrapping when the file is already
  // over the limit. With a limit of 100 and a size of 90, a record of 10 bytes fits and one of 11
  // rotates.
  const bool fits =
      size < bounds_.max_file_size_bytes && bounds_.max_file_size_bytes - size >= record.size();
  if (!fits) {
    // This descriptor would follow the old file through its rename to N.1, so the name is opened
    // again after the rotation.
    active.reset();
    QV_TRY(rotate_locked());
    active = QV_TRY(open_active());
  }
  return at_path(directory_.host().write_all(active.get(), record), directory_.shown(active_name_));
}

Result<qv_base::FlockGuard> ManagedLog::lock() const {
  auto held = qv_base::FlockGuard::lock(lock_, qv_base::LockMode::exclusive);
  if (!held) {
    return std::unexpected(Error::system(
        held.error(),
        "flock " + directory_.shown(lock_name_) + ": " + qv_base::os_error_text(held.error())));
  }
  return std::move(*held);
}

// A flock belongs to the open file, not to its name. If the lock file were replaced, another
// process could lock the new one at the same time, so the check follows the locking.
Result<void> ManagedLog::validate_locked() const {
  QV_TRY(directory_.validate_directory_identity());
  return directory_.validate_file_identity(lock_name_, lock_);
}

// With 3 retained files, N.2 is removed, N.1 becomes N.2, N becomes N.1 and a new N is created.
// This needs at least 2 retained files; with 1 the loop would not run and N would stay in place.
Result<void> ManagedLog::rotate_locked() const {
  QV_TRY(prune_extra_rotations_locked());
  const std::uint64_t oldest = bounds_.retained_files - 1;
  QV_TRY(directory_.remove_file_if_present(numbered(oldest)));
  // Each file moves one number up, oldest first, so no rename replaces a
  // file that is still to move; N itself becomes N.1.
  for (std::uint64_t number = oldest; number >= 1; --number) {
    const std::string from = number == 1 ? active_name_ : numbered(number - 1);
    // A gap in the numbers is no error; it moves up with the rest.
    if (!QV_TRY(exists(from)))
      continue;
    QV_TRY(validate_existing(from));
    QV_TRY(directory_.rename(from, numbered(number)));
    QV_TRY(validate_existing(numbered(number)));
  }
  QV_TRY(open_active());
  return {};
}

Result<void> ManagedLog::prune_extra_rotations_locked() const {
  const std::vector<qv_platform::HostDirEntry> entries = QV_TRY(at_path(
      directory_.host().getdents(directory_.descriptor().get()), directory_.path().string()));
  for (const qv_platform::HostDirEntry& entry : entries) {
    const std::optional<std::uint64_t> number = rotation_number(entry.name, active_name_);
    // The entry is removed under the name found, since "N.007" also counts as 7 but numbered(7)
    // would miss it.
    if (number && *number >= bounds_.retained_files)
      QV_TRY(directory_.remove_file_if_present(entry.name));
  }
  return {};
}

// Links are not followed, so a dangling symlink counts as present and goes on to validate_existing
// instead of passing for a missing file.
Result<bool> ManagedLog::exists(const std::string& name) const {
  const auto status =
      directory_.host().fstatat(directory_.descriptor().get(), name, AT_SYMLINK_NOFOLLOW);
  if (status)
    return true;
  if (status.error().code == ENOENT)
    return false;
  return std::unexpected(host_failure(status.error(), directory_.shown(name)));
}

Result<void> ManagedLog::validate_existing(const std::string& name) const {
  QV_TRY(directory_.open_private_regular(name, CreateFile::no));
  return {};
}

Result<qv_base::UniqueFd> ManagedLog::open_active() const {
  return directory_.open_private_regular(active_name_, CreateFile::yes);
}

Result<std::uint64_t> ManagedLog::size_of(const qv_base::UniqueFd& file) const {
  const struct stat status =
      QV_TRY(at_path(directory_.host().fstat(file.get()), directory_.shown(active_name_)));
  return static_cast<std::uint64_t>(status.st_size);
}

std::string ManagedLog::numbered(std::uint64_t number) const {
  return rotated_name(active_name_, number);
}

}  // namespace qv_logging::file_logging
