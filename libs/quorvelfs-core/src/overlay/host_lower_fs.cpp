#include "quorvelfs_core/overlay/host_lower_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvelfs_core/paths.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::overlay {
namespace {

using qv_base::UniqueFd;

// Missing objects are NotFound; every other host error is carried as Io.
FsError host_error(int code) {
  if (code == ENOENT)
    return FsErrorKind::NotFound;
  return FsError::io(OsError::from_errno(code));
}

FsError nul_in_path() {
  return FsError::io(OsError::custom("path contains a NUL byte"));
}

Timespec timespec_of(const struct statx_timestamp& time) {
  if (time.tv_sec < 0)
    return {};
  return Timespec{static_cast<std::uint64_t>(time.tv_sec), time.tv_nsec};
}

Attributes attributes_of(const struct statx& status) {
  Attributes attributes;
  attributes.size = status.stx_size;
  // The change slot carries the birth time, as hosts without a separate
  // status-change time report it; fall back to ctime where birth is unknown.
  const Timespec birth = (status.stx_mask & STATX_BTIME) != 0 ? timespec_of(status.stx_btime)
                                                              : timespec_of(status.stx_ctime);
  attributes.times[kAccessTime] = timespec_of(status.stx_atime);
  attributes.times[kModifyTime] = timespec_of(status.stx_mtime);
  attributes.times[kChangeTime] = birth;
  attributes.times[kBirthTime] = birth;
  attributes.uid = status.stx_uid;
  attributes.gid = status.stx_gid;
  attributes.nlink = 1;
  attributes.is_dir = S_ISDIR(status.stx_mode);
  attributes.is_symlink = S_ISLNK(status.stx_mode);
  attributes.set_mode(status.stx_mode & 07777);
  return attributes;
}

// The directory holding an object, opened without following any link, and
// the object's name in it ("" for the root itself).
struct Located {
  UniqueFd directory;
  std::string name;
};

FsResult<UniqueFd> open_directory_path(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(host_error(errno));
  return fd;
}

FsResult<Located> locate(const std::filesystem::path& root,
                         const std::vector<std::string>& components) {
  for (const std::string& component : components) {
    if (component.find('\0') != std::string::npos)
      return std::unexpected(nul_in_path());
  }
  UniqueFd directory = QV_TRY(open_directory_path(root));
  if (components.empty())
    return Located{std::move(directory), ""};
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next(::openat(directory.get(), components[i].c_str(),
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A symbolic link on the way is not followed: it could lead anywhere.
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(FsErrorKind::NotADirectory);
      return std::unexpected(host_error(errno));
    }
    directory = std::move(next);
  }
  return Located{std::move(directory), components.back()};
}

FsResult<struct statx> statx_of(const Located& located) {
  struct statx status {};
  const int flags = AT_SYMLINK_NOFOLLOW | (located.name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(located.directory.get(), located.name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME,
              &status) != 0) {
    return std::unexpected(host_error(errno));
  }
  return status;
}

FsResult<std::string> readlink_at(int directory, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(directory, name, target.data(), target.size());
    if (length < 0)
      return std::unexpected(host_error(errno));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(length);
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::vector<std::string> HostLowerFs::components_below_root(std::string_view path) const {
  const std::string normalized = lexically_normalize_path(path);
  const std::string root = root_.string();
  const std::string below =
      path_starts_with(normalized, root) ? path_below(normalized, root) : normalized;
  std::vector<std::string> components;
  for (std::string_view component : split_components(below)) {
    // Only a relative path can still hold "..": it never climbs out.
    if (component != "." && component != "..")
      components.emplace_back(component);
  }
  return components;
}

std::filesystem::path HostLowerFs::host_path(std::string_view path) const {
  std::filesystem::path host = root_;
  for (const std::string& component : components_below_root(path))
    host /= component;
  return host;
}

FsResult<Attributes> HostLowerFs::stat(std::string_view path) const {
  const Located located = QV_TRY(locate(root_, components_below_root(path)));
  const struct statx status = QV_TRY(statx_of(located));
  return attributes_of(status);
}

FsResult<UniqueFd> HostLowerFs::open_ro(std::string_view path) const {
  const Located located = QV_TRY(locate(root_, components_below_root(path)));
  UniqueFd fd(located.name.empty() ? ::open(root_.c_str(), O_RDONLY | O_CLOEXEC)
                                   : ::openat(located.directory.get(), located.name.c_str(),
                                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::unexpected(host_error(errno));
  return fd;
}

FsResult<std::vector<DirEntry>> HostLowerFs::readdir(std::string_view path) const {
  const Located located = QV_TRY(locate(root_, components_below_root(path)));
  const int fd = located.name.empty() ? ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(located.directory.get(), located.name.c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(host_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(fd), ::closedir);
  if (!directory) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(FsError::io(OsError::from_errno(code)));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0)
        return std::unexpected(FsError::io(OsError::from_errno(errno)));
      break;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..")
      continue;
    struct stat status {};
    if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(FsError::io(OsError::from_errno(errno)));
    }
    DirEntry listed;
    listed.name = qv_base::utf8_lossy(raw_name);
    listed.size = static_cast<std::uint64_t>(status.st_size);
    listed.is_dir = S_ISDIR(status.st_mode);
    listed.is_symlink = S_ISLNK(status.st_mode);
    // The host only has plain links, so the kind is 0 whether or not the
    // link can be read.
    if (listed.is_symlink)
      listed.link_kind = 0;
    entries.push_back(std::move(listed));
  }
  return entries;
}

FsResult<std::string> HostLowerFs::readlink(std::string_view path) const {
  const Located located = QV_TRY(locate(root_, components_below_root(path)));
  if (located.name.empty())
    return std::unexpected(FsError::io(OsError::from_errno(EINVAL)));
  return readlink_at(located.directory.get(), located.name.c_str());
}

FsResult<std::string> HostLowerFs::getxattr(std::string_view, std::string_view) const {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<std::vector<std::string>> HostLowerFs::listxattr(std::string_view) const {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<LowerObject> HostLowerFs::lookup(std::string_view path) const {
  const Located located = QV_TRY(locate(root_, components_below_root(path)));
  const struct statx status = QV_TRY(statx_of(located));
  if (S_ISDIR(status.stx_mode))
    return LowerObject{LowerObject::Kind::Dir, {}, 0};
  if (!S_ISLNK(status.stx_mode))
    return LowerObject{LowerObject::Kind::File, {}, 0};
  auto target = readlink_at(located.directory.get(), located.name.c_str());
  if (!target) {
    // The link was replaced between the two reads.
    if (const OsError* os = target.error().os_error(); os && os->code == EINVAL) {
      return LowerObject{LowerObject::Kind::File, {}, 0};
    }
    return std::unexpected(std::move(target).error());
  }
  return LowerObject{LowerObject::Kind::Link, qv_base::utf8_lossy(*target), 0};
}

FsResult<std::optional<LowerObject>> host_link(const std::filesystem::path& host_path) {
  struct stat status {};
  if (::lstat(host_path.c_str(), &status) != 0)
    return std::unexpected(host_error(errno));
  if (!S_ISLNK(status.st_mode))
    return std::nullopt;
  const std::string target = QV_TRY(readlink_at(AT_FDCWD, host_path.c_str()));
  return LowerObject{LowerObject::Kind::Link, qv_base::utf8_lossy(target), 0};
}

FsResult<std::shared_ptr<LowerFs>> create_lower_fs(const std::filesystem::path& root) {
  struct stat status {};
  if (::stat(root.c_str(), &status) != 0) {
    return std::unexpected(FsError::io(OsError::from_errno(errno)));
  }
  if (!S_ISDIR(status.st_mode))
    return std::unexpected(FsErrorKind::NotADirectory);
  return std::make_shared<HostLowerFs>(root);
}

}  // namespace quorvelfs_core::overlay
