#include "quorvelfs_core/overlay/host_lower_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>

#include "host_errors.hpp"
#include "quorvelfs_core/paths.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/descriptor_limit.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::overlay {
namespace {

using qv_base::UniqueFd;
using qv_platform::kCurrentDirectory;

// How a lower object is opened to be read. Non-blocking, so that a FIFO
// the tree holds where a file was cannot keep a request waiting for a
// writer; a regular file reads the same either way.
constexpr int kReadOnly = O_RDONLY | O_NONBLOCK;

constexpr std::string_view kLowerTarget = "quorvelfs::lower";

// Missing objects are NotFound, and a host out of descriptors is answered as
// such (EMFILE); every other host error is carried as Io.
constexpr HostKinds kLowerKinds = {{ENOENT, FsErrorKind::NotFound},
                                   {EMFILE, FsErrorKind::TooManyOpenFiles},
                                   {ENFILE, FsErrorKind::TooManyOpenFiles}};

// The error of a failed lower call on `path` of the volume. Running out of
// descriptors is the host's state, not the tree's, and the caller's answer
// names neither the call nor the object, so the log does.
FsError lower_failure(const qv_platform::HostError& error, std::string_view path,
                      HostKinds kinds = kLowerKinds) {
  if (error.code == EMFILE || error.code == ENFILE)
    QV_WARN(kLowerTarget, "Out of descriptors reading " + qv_base::utf8_lossy(path) +
                              " of the lower tree: " + error.text());
  return host_failure(error, kinds).at(path);
}

template <class T>
FsResult<T> from_lower(qv_platform::HostResult<T> result, std::string_view path = {}) {
  if (!result)
    return std::unexpected(lower_failure(result.error(), path));
  return std::move(*result);
}

FsError nul_in_path() {
  return FsError::io(OsError::custom("path contains a NUL byte"));
}

Timespec timespec_of(const struct statx_timestamp& time) {
  return Timespec{time.tv_sec, time.tv_nsec};
}

// The kind of a FIFO, device or socket, which the volume shows as such
// (and never opens to read: a FIFO would wait for a writer).
std::optional<Special> special_of(const struct statx& status) {
  const auto device = [&] {
    return static_cast<std::uint64_t>(::makedev(status.stx_rdev_major, status.stx_rdev_minor));
  };
  switch (status.stx_mode & S_IFMT) {
    case S_IFIFO:
      return Special{Special::Kind::Fifo, 0};
    case S_IFSOCK:
      return Special{Special::Kind::Socket, 0};
    case S_IFCHR:
      return Special{Special::Kind::Char, device()};
    case S_IFBLK:
      return Special{Special::Kind::Block, device()};
    default:
      return std::nullopt;
  }
}

Attributes attributes_of(const struct statx& status) {
  Attributes attributes;
  attributes.size = status.stx_size;
  // The host's own change time and inode number are shown: a tool that
  // keeps them (git's index) finds a lower object unchanged after a mount
  // instead of reading it again. Birth falls back to ctime where unknown.
  const Timespec change = timespec_of(status.stx_ctime);
  attributes.times[kAccessTime] = timespec_of(status.stx_atime);
  attributes.times[kModifyTime] = timespec_of(status.stx_mtime);
  attributes.times[kChangeTime] = change;
  attributes.times[kBirthTime] =
      (status.stx_mask & STATX_BTIME) != 0 ? timespec_of(status.stx_btime) : change;
  attributes.lower_inode = status.stx_ino;
  attributes.uid = status.stx_uid;
  attributes.gid = status.stx_gid;
  attributes.nlink = 1;
  attributes.is_dir = S_ISDIR(status.stx_mode);
  attributes.is_symlink = S_ISLNK(status.stx_mode);
  attributes.special = special_of(status);
  attributes.set_mode(status.stx_mode & 07777);
  return attributes;
}

ListedEntry listed_of(std::string_view raw_name, const struct ::statx& status) {
  ListedEntry listed{DirEntry{}, attributes_of(status)};
  listed.entry.name = qv_base::utf8_lossy(raw_name);
  listed.entry.size = status.stx_size;
  listed.entry.is_dir = S_ISDIR(status.stx_mode);
  listed.entry.is_symlink = S_ISLNK(status.stx_mode);
  // The host only has plain links, so the kind is 0 whether or not the link
  // can be read.
  if (listed.entry.is_symlink)
    listed.entry.link_kind = 0;
  return listed;
}

// A failed call on a child of a held directory, named by the child's
// engine path rather than the bare name the call was given.
template <class T>
FsResult<T> child_result(std::string_view directory, std::string_view name,
                         qv_platform::HostResult<T> result, HostKinds kinds = kLowerKinds) {
  if (!result)
    return std::unexpected(lower_failure(result.error(), join_path(directory, name), kinds));
  return std::move(*result);
}

// The components of a path below the root as one relative path, the key
// its status is remembered under.
std::string joined(std::span<const std::string> components) {
  std::string path;
  for (const std::string& component : components) {
    if (!path.empty())
      path += '/';
    path += component;
  }
  return path;
}

// The key of `name` in the directory whose key is `directory` ("" for the
// root).
std::string child_key(std::string_view directory, std::string_view name) {
  std::string key(directory);
  if (!key.empty())
    key += '/';
  key += name;
  return key;
}

// A lower directory held open by descriptor: every child is reached with
// one call relative to it, and links are never followed.
class HostLowerDirectory final : public LowerDirectory {
 public:
  // `key`: the directory's own memo key; `memo` may be null.
  HostLowerDirectory(std::shared_ptr<qv_platform::HostCalls> host, UniqueFd directory,
                     std::string path, std::shared_ptr<RequestStatusMemo> memo, std::string key)
      : host_(std::move(host)),
        directory_(std::move(directory)),
        path_(std::move(path)),
        memo_(std::move(memo)),
        key_(std::move(key)) {}

  FsResult<std::vector<ListedEntry>> list() const override {
    const auto names = QV_TRY(naming(path_, from_host(host_->getdents(directory_.get()))));
    std::vector<ListedEntry> listed;
    listed.reserve(names.size());
    for (const qv_platform::HostDirEntry& name : names) {
      auto status = host_->statx(directory_.get(), name.name, AT_SYMLINK_NOFOLLOW,
                                 STATX_BASIC_STATS | STATX_BTIME);
      // A name removed since the directory was read is no longer listed.
      if (!status && status.error().code == ENOENT)
        continue;
      listed.push_back(
          listed_of(name.name, QV_TRY(child_result(path_, name.name, std::move(status), {}))));
      if (memo_)
        memo_->remember(child_key(key_, name.name), listed.back().attributes);
    }
    return listed;
  }

  FsResult<std::unique_ptr<LowerDirectory>> open_directory(std::string_view name) const override {
    auto child =
        host_->openat(directory_.get(), std::string(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!child && (child.error().code == ELOOP || child.error().code == ENOTDIR))
      return std::unexpected(FsError(FsErrorKind::NotADirectory).at(join_path(path_, name)));
    UniqueFd opened = QV_TRY(child_result(path_, name, std::move(child)));
    return std::make_unique<HostLowerDirectory>(host_, std::move(opened), join_path(path_, name),
                                                memo_, child_key(key_, name));
  }

  FsResult<UniqueFd> open_file(std::string_view name) const override {
    return child_result(
        path_, name, host_->openat(directory_.get(), std::string(name), kReadOnly | O_NOFOLLOW, 0));
  }

  FsResult<std::string> readlink(std::string_view name) const override {
    return child_result(path_, name, host_->readlinkat(directory_.get(), std::string(name)));
  }

 private:
  std::shared_ptr<qv_platform::HostCalls> host_;
  UniqueFd directory_;
  std::string path_;  // the engine path, for errors
  std::shared_ptr<RequestStatusMemo> memo_;
  std::string key_;
};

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

FsResult<std::vector<std::string>> HostLowerFs::checked_components(std::string_view path) const {
  std::vector<std::string> components = components_below_root(path);
  for (const std::string& component : components) {
    if (component.find('\0') != std::string::npos)
      return std::unexpected(nul_in_path());
  }
  return components;
}

FsResult<UniqueFd> HostLowerFs::open_beneath_root(std::string_view path,
                                                  std::span<const std::string> components,
                                                  int flags) const {
  // A volume path may be deeper than one host call takes (PATH_MAX): the
  // walk then goes a piece at a time, each piece beneath the directory the
  // one before opened, so it still never leaves the lower tree.
  UniqueFd reached;
  int directory = root_directory_.get();
  std::span<const std::string> rest = components;
  for (;;) {
    std::size_t taken = 0;
    for (std::size_t bytes = 0; taken < rest.size(); ++taken) {
      bytes += rest[taken].size() + 1;
      if (bytes >= PATH_MAX && taken > 0)
        break;
    }
    const bool last = taken == rest.size();
    auto opened = host_->open_beneath(directory, joined(rest.first(taken)),
                                      last ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) {
      // A symbolic link on the way is not followed: it could lead anywhere.
      if (opened.error().code == ELOOP || opened.error().code == ENOTDIR)
        return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
      return std::unexpected(lower_failure(opened.error(), path));
    }
    if (last)
      return std::move(*opened);
    reached = std::move(*opened);
    directory = reached.get();
    rest = rest.subspan(taken);
  }
}

FsResult<UniqueFd> HostLowerFs::open_directory(std::string_view path,
                                               std::span<const std::string> directory) const {
  constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;
  if (directory.size() > 1) {
    if (const HeldDirectory above = held_.find(joined(directory.first(directory.size() - 1)))) {
      // One name beneath a directory of the lower tree stays in it as the
      // whole walk would; where it fails, the whole walk tells why.
      if (auto opened = host_->open_beneath(above->get(), directory.back(), kDirectoryFlags))
        return std::move(*opened);
    }
  }
  return open_beneath_root(path, directory, kDirectoryFlags);
}

FsResult<HostLowerFs::Located> HostLowerFs::locate(std::string_view path) const {
  return locate(path, QV_TRY(checked_components(path)));
}

FsResult<HostLowerFs::Located> HostLowerFs::locate(
    std::string_view path, const std::vector<std::string>& components) const {
  if (components.empty())
    return Located{{}, root_directory_.get(), ""};
  if (components.size() == 1)
    return Located{{}, root_directory_.get(), components.front()};
  const std::span<const std::string> parent = std::span(components).first(components.size() - 1);
  std::string key = joined(parent);
  HeldDirectory held = held_.find(key);
  if (!held) {
    // Opened once beneath the root without following a link, then held:
    // the next object in the same directory is one call away.
    held = std::make_shared<const UniqueFd>(QV_TRY(open_directory(path, parent)));
    held_.keep(std::move(key), held);
  }
  const int directory = held->get();
  return Located{std::move(held), directory, components.back()};
}

FsResult<struct ::statx> HostLowerFs::status_of(const Located& located) const {
  const int flags = AT_SYMLINK_NOFOLLOW | (located.name.empty() ? AT_EMPTY_PATH : 0);
  return from_lower(
      host_->statx(located.directory, located.name, flags, STATX_BASIC_STATS | STATX_BTIME));
}

FsResult<UniqueFd> HostLowerFs::open_located(const Located& located, int flags,
                                             std::string_view path) const {
  if (located.name.empty())
    return from_lower(host_->openat(root_directory_.get(), ".", flags), path);
  return from_lower(host_->openat(located.directory, located.name, flags | O_NOFOLLOW), path);
}

std::filesystem::path HostLowerFs::host_path(std::string_view path) const {
  std::filesystem::path host = root_;
  for (const std::string& component : components_below_root(path))
    host /= component;
  return host;
}

FsResult<Attributes> HostLowerFs::stat(std::string_view path) const {
  const std::vector<std::string> components = QV_TRY(checked_components(path));
  const std::string key = memo_ ? joined(components) : std::string();
  if (memo_) {
    if (std::optional<Attributes> known = memo_->find(key))
      return *std::move(known);
  }
  const Attributes status = attributes_of(QV_TRY(status_of(QV_TRY(locate(path, components)))));
  if (memo_)
    memo_->remember(key, status);
  return status;
}

FsResult<UniqueFd> HostLowerFs::open_ro(std::string_view path) const {
  const Located located = QV_TRY(locate(path));
  return open_located(located, kReadOnly, path);
}

FsResult<std::unique_ptr<LowerDirectory>> HostLowerFs::open_directory(std::string_view path) const {
  const std::vector<std::string> components = QV_TRY(checked_components(path));
  const Located located = QV_TRY(locate(path, components));
  UniqueFd directory = QV_TRY(open_located(located, O_RDONLY | O_DIRECTORY, path));
  return std::make_unique<HostLowerDirectory>(
      host_, std::move(directory), lexically_normalize_path(path), memo_, joined(components));
}

FsResult<std::vector<DirEntry>> HostLowerFs::readdir(std::string_view path) const {
  const std::unique_ptr<LowerDirectory> directory = QV_TRY(open_directory(path));
  const std::vector<ListedEntry> listed = QV_TRY(directory->list());
  std::vector<DirEntry> entries;
  entries.reserve(listed.size());
  for (const ListedEntry& child : listed)
    entries.push_back(child.entry);
  return entries;
}

FsResult<std::string> HostLowerFs::readlink(std::string_view path) const {
  const Located located = QV_TRY(locate(path));
  if (located.name.empty())
    return std::unexpected(FsError::io(OsError::from_errno(EINVAL)).at(path));
  return from_lower(host_->readlinkat(located.directory, located.name));
}

FsResult<std::string> HostLowerFs::getxattr(std::string_view, std::string_view) const {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<std::vector<std::string>> HostLowerFs::listxattr(std::string_view) const {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<LowerObject> HostLowerFs::lookup(std::string_view path) const {
  const Located located = QV_TRY(locate(path));
  const struct statx status = QV_TRY(status_of(located));
  if (S_ISDIR(status.stx_mode))
    return LowerObject{LowerObject::Kind::Dir, {}, 0};
  if (!S_ISLNK(status.stx_mode))
    return LowerObject{LowerObject::Kind::File, {}, 0};
  auto target = host_->readlinkat(located.directory, located.name);
  if (!target) {
    // The link was replaced between the two reads.
    if (target.error().code == EINVAL)
      return LowerObject{LowerObject::Kind::File, {}, 0};
    return std::unexpected(lower_failure(target.error(), path));
  }
  return LowerObject{LowerObject::Kind::Link, std::move(*target), 0};
}

FsResult<std::optional<LowerObject>> host_link(qv_platform::HostCalls& host,
                                               const std::filesystem::path& host_path) {
  const struct ::stat status = QV_TRY(from_lower(host.lstat(host_path)));
  if (!S_ISLNK(status.st_mode))
    return std::nullopt;
  std::string target = QV_TRY(from_lower(host.readlinkat(kCurrentDirectory, host_path)));
  return LowerObject{LowerObject::Kind::Link, std::move(target), 0};
}

FsResult<std::shared_ptr<LowerFs>> create_lower_fs(const std::filesystem::path& root,
                                                   std::shared_ptr<qv_platform::HostCalls> host,
                                                   StatusReuse reuse) {
  const struct ::stat status = QV_TRY(from_host(host->stat(root)));
  if (!S_ISDIR(status.st_mode))
    return std::unexpected(FsError(FsErrorKind::NotADirectory).at(root.string()));
  UniqueFd directory = QV_TRY(from_host(host->open(root, O_PATH | O_DIRECTORY)));
  // An unknown limit holds none rather than guessing how many are free.
  const auto limit = qv_platform::descriptor_limit();
  const std::size_t held =
      limit ? HeldDirectories::capacity_for(static_cast<std::size_t>(limit->soft)) : 0;
  return std::make_shared<HostLowerFs>(root, std::move(directory), std::move(host), reuse, held);
}

}  // namespace quorvelfs_core::overlay
