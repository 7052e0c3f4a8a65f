/*
 * Holds a log directory open and works on the files in it by single names relative to its
 * descriptor, so renaming the directory's path cannot redirect an operation. open walks the path
 * from a pinned root, and validate_directory_identity repeats that walk to see whether the path
 * still leads to the held directory. The file methods do not repeat the walk themselves; a caller
 * that depends on the path calls it first, as open_device_sink does. Files are accepted only when
 * they are regular and have a single link, judged by the open descriptor and the directory entry
 * together.
 */
#include "qv_logging/file_logging/managed_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "host_failure.hpp"
#include "qv_base/try.hpp"
#include "qv_logging/file_logging/walk_directory.hpp"
#include "qv_platform/host_paths.hpp"

namespace qv_logging::file_logging {
namespace {

constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps a planted FIFO from stalling the open until a reader
// comes; it changes nothing for regular files.
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Inode numbers are unique only within one device, so both fields must match. A file held open
// keeps its inode number from being reused, which makes a match against a held descriptor
// conclusive.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ManagedDirectory::ManagedDirectory(std::filesystem::path path, std::vector<std::string> components,
                                   qv_base::UniqueFd root, std::string root_text,
                                   qv_base::UniqueFd directory, uid_t trusted_uid,
                                   std::shared_ptr<qv_platform::HostCalls> host)
    : path_(std::move(path)),
      components_(std::move(components)),
      root_(std::move(root)),
      root_text_(std::move(root_text)),
      directory_(std::move(directory)),
      trusted_uid_(trusted_uid),
      host_(std::move(host)) {}

// Creates missing directories on the way. `host` is still needed by the walk, so it is moved into
// the object only afterwards.
Result<ManagedDirectory> ManagedDirectory::open(const std::filesystem::path& directory,
                                                std::shared_ptr<qv_platform::HostCalls> host) {
  std::filesystem::path path = macos_private_spelling(directory).value_or(directory);
  // The descriptor for "/" or "." is kept for the life of the object, so a relative log directory
  // is still found from the same starting point after the process changes its working directory.
  const std::string root_text = path.is_absolute() ? "/" : ".";
  qv_base::UniqueFd root = QV_TRY(
      at_path(host->openat(qv_platform::kCurrentDirectory, root_text, kRootFlags), root_text));
  std::vector<std::string> components = directory_components(path);
  const uid_t trusted_uid = qv_platform::effective_uid();
  qv_base::UniqueFd held =
      QV_TRY(walk_directory(root, root_text, components, CreateMissing::yes, trusted_uid, *host));
  ManagedDirectory managed(std::move(path), std::move(components), std::move(root), root_text,
                           std::move(held), trusted_uid, std::move(host));
  // Walks the path a second time, now without creating anything, so that a directory replaced
  // during the first walk is noticed before the object is handed out.
  QV_TRY(managed.validate_directory_identity());
  return managed;
}

std::string ManagedDirectory::shown(const std::string& name) const {
  return (path_ / name).string();
}

Result<void> ManagedDirectory::check_name(const std::string& name) const {
  // Names are single components: a slash would let an intermediate link be
  // followed, and a NUL would cut the name short.
  if (name.empty() || name.find('/') != name.npos || name.find('\0') != name.npos) {
    return std::unexpected(Error::system(std::make_error_code(std::errc::invalid_argument),
                                         "invalid file name in " + path_.string()));
  }
  return {};
}

// Opens first and inspects afterwards, so that the checks apply to the file actually held rather
// than to whatever the name led to a moment earlier.
Result<qv_base::UniqueFd> ManagedDirectory::open_private_regular(const std::string& name,
                                                                 CreateFile create) const {
  QV_TRY(check_name(name));
  const std::string path = shown(name);
  const bool creating = create == CreateFile::yes;
  const int flags = kFileFlags | (creating ? O_CREAT : 0);
  auto opened = host_->openat(directory_.get(), name, flags, kPrivateFileMode);
  // An open that may create the file can still report ENOENT when the entry changes at the same
  // moment, so it is tried again. The first open counts as attempt 1: a limit of 3 would mean at
  // most two more. Without CreateFile::yes a missing file is reported at once.
  for (int attempt = 1;
       creating && attempt < kCreateAttempts && !opened && opened.error().code == ENOENT;
       ++attempt) {
    opened = host_->openat(directory_.get(), name, flags, kPrivateFileMode);
  }
  if (!opened)
    return std::unexpected(host_failure(opened.error(), path));

  const struct stat status = QV_TRY(at_path(host_->fstat(opened->get()), path));
  if (!S_ISREG(status.st_mode))
    return std::unexpected(Error::invalid_data(path + " is not a regular file"));
  // A second hard link would make the log reachable, and writable, under another name as well.
  if (status.st_nlink != 1)
    return std::unexpected(Error::invalid_input(path + " is not a singly linked regular file"));
  // The mode given to openat is reduced by the umask and ignored for a file that already exists,
  // so it is set here when it differs. The mask 07777 also covers the set-user-ID, set-group-ID
  // and sticky bits.
  if ((status.st_mode & 07777) != kPrivateFileMode) {
    QV_TRY(at_path(host_->fchmod(opened->get(), kPrivateFileMode), path));
  }
  // Confirms that the name still leads to this descriptor after the checks above.
  QV_TRY(validate_file_identity(name, *opened));
  return std::move(*opened);
}

// Compares the held descriptor with the entry now under `name`. If the log was renamed to another
// name and a new file took its place, the inodes differ and the call fails; if nothing took its
// place, the failed lookup is returned instead.
Result<void> ManagedDirectory::validate_file_identity(const std::string& name,
                                                      const qv_base::UniqueFd& descriptor) const {
  QV_TRY(check_name(name));
  const std::string path = shown(name);
  const struct stat held = QV_TRY(at_path(host_->fstat(descriptor.get()), path));
  const struct stat entry =
      QV_TRY(at_path(host_->fstatat(directory_.get(), name, AT_SYMLINK_NOFOLLOW), path));
  if (!same_file(held, entry) || !S_ISREG(entry.st_mode) || held.st_nlink != 1 ||
      entry.st_nlink != 1) {
    return std::unexpected(
        Error::invalid_input(path + " was replaced or is not a singly linked regular file"));
  }
  return {};
}

// Fails when any part of the path no longer leads to the held directory. Missing parts are not
// created here, since a fresh directory would hide that the old one was moved away.
Result<void> ManagedDirectory::validate_directory_identity() const {
  const qv_base::UniqueFd walked = QV_TRY(
      walk_directory(root_, root_text_, components_, CreateMissing::no, trusted_uid_, *host_));
  const struct stat now = QV_TRY(at_path(host_->fstat(walked.get()), path_.string()));
  const struct stat held = QV_TRY(at_path(host_->fstat(directory_.get()), path_.string()));
  if (!S_ISDIR(now.st_mode) || !S_ISDIR(held.st_mode) || !same_file(now, held))
    return std::unexpected(
        Error::invalid_input("log directory " + path_.string() + " was replaced"));
  return {};
}

// Succeeds when the name is already absent, so clearing a rotation slot needs no check beforehand.
// Directories, links and files with several links are left in place and reported.
Result<void> ManagedDirectory::remove_file_if_present(const std::string& name) const {
  QV_TRY(check_name(name));
  const std::string path = shown(name);
  const auto status = host_->fstatat(directory_.get(), name, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT)
      return {};
    return std::unexpected(host_failure(status.error(), path));
  }
  if (S_ISDIR(status->st_mode))
    return std::unexpected(Error::invalid_data("rotation path " + path + " is a directory"));
  if (!S_ISREG(status->st_mode) || status->st_nlink != 1) {
    return std::unexpected(
        Error::invalid_input("rotation path " + path + " is not a singly linked regular file"));
  }
  // The entry may vanish between the check and this call; ENOENT then means the wanted state is
  // already reached.
  const auto removed = host_->unlinkat(directory_.get(), name, 0);
  if (!removed && removed.error().code != ENOENT)
    return std::unexpected(host_failure(removed.error(), path));
  return {};
}

// Both names are resolved in the held directory, so the file cannot leave it. With flags 0 an
// existing `to` is replaced in one step, and a caller that wants to keep that file must move it
// first.
Result<void> ManagedDirectory::rename(const std::string& from, const std::string& to) const {
  QV_TRY(check_name(from));
  QV_TRY(check_name(to));
  return at_path(host_->renameat2(directory_.get(), from, directory_.get(), to, 0),
                 shown(from) + " -> " + shown(to));
}

}  // namespace qv_logging::file_logging
