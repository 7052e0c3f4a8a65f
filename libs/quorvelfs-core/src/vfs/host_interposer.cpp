/*
 * Keeps the host's real directories in step with a virtual tree, so that processes working
 * directly on host paths see the same objects. A caller's path is first turned into a volume path
 * by effective_vfs_path, then joined to the backstore root by backstore_host_path; the removal,
 * rename, link, mode and listing steps build on that pair. Mirror steps mostly run on a
 * best-effort basis and log or drop host errors, while the steps that act for a caller return them
 * as typed errors. Parent directories must exist before a link or rename, so those steps create
 * them first. The configuration, the optional backstore and the host call table are shared by the
 * methods, and two atomic counters record how copy-ups were done.
 */
#include "quorvelfs_core/vfs/host_interposer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host_errors.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/path_classify.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

namespace fs = std::filesystem;
using qv_platform::kCurrentDirectory;

constexpr const char* kInterposerTraceTarget = "quorvelfs::copy_up";
constexpr const char* kRenameTarget = "quorvelfs::rename";

// Host errors of the interposed steps, by kind.
constexpr HostKinds kMirrorKinds = {{ENOENT, FsErrorKind::NotFound},
                                    {EACCES, FsErrorKind::AccessDenied},
                                    {EPERM, FsErrorKind::AccessDenied},
                                    {EEXIST, FsErrorKind::AlreadyExists}};
// Only a missing object gets a kind here; unlink_host and rmdir_host pass this table so that a
// path already gone reports NotFound.
constexpr HostKinds kRemovalKinds = {{ENOENT, FsErrorKind::NotFound}};

// The narrowing to 32 bits loses nothing for a valid time, since nanoseconds stay below
// 1,000,000,000.
Timespec timespec_of(const struct timespec& time) {
  return Timespec{time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec)};
}

// The entries of a host directory, or none when it is missing.
FsResult<std::optional<std::vector<qv_platform::HostDirEntry>>> host_entries(
    qv_platform::HostCalls& host, const fs::path& directory) {
  // O_DIRECTORY makes the open itself fail on a plain file, so getdents never gets a descriptor it
  // cannot list.
  auto opened = host.open(directory, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    if (missing(opened.error()))
      return std::nullopt;
    return std::unexpected(host_failure(opened.error()));
  }
  return from_host(host.getdents(opened->get()));
}

}  // namespace

// Configuration alone does not decide this: while a ServesVfsPathsScope is active, paths are taken
// as volume paths and not stripped of the lower root.
bool HostInterposer::mirroring() const {
  return config_.interpose.enabled && !ServesVfsPathsScope::active();
}

// With mirroring on and a lower root of /work/repo, "/work/repo/src/a.c" becomes "/src/a.c", while
// "/work/other" fails with PathOutsideWorkspace. Both sides are normalized before the prefix test,
// so "/work/repo/../other" cannot pass as being inside.
FsResult<std::string> HostInterposer::effective_vfs_path(std::string_view path) const {
  std::string normalized = lexically_normalize_path(path);
  // The empty test must come before front(), which is undefined on an empty view. Relative paths
  // pass through normalized but otherwise unmapped.
  if (path.empty() || path.front() != '/' || !mirroring() || !config_.overlay.lower_root)
    return normalized;
  const std::string root = lexically_normalize_path(config_.overlay.lower_root->string());
  if (!path_starts_with(normalized, root))
    return std::unexpected(FsError(FsErrorKind::PathOutsideWorkspace).at(path));
  return "/" + path_below(normalized, root);
}

bool HostInterposer::has_backstore_tree() const {
  return backstore_ && !backstore_->root_path().empty();
}

// Expects a volume path, not a workspace path. With a root of /store, "/src/a.c" gives
// "/store/src/a.c", and "/" gives the root itself.
std::optional<fs::path> HostInterposer::backstore_host_path(std::string_view volume_path) const {
  if (!backstore_)
    return std::nullopt;
  const fs::path root = backstore_->root_path();
  const std::string normalized = lexically_normalize_path(volume_path);
  // Without a root, or for a relative path still climbing with "..", the
  // join would name a host object outside the backstore.
  if (root.empty() || normalized == ".." || normalized.starts_with("../"))
    return std::nullopt;
  // Joining an absolute path with the / operator discards the left side: "/store" / "/src" would
  // be "/src". Leading slashes therefore have to go before the join.
  std::string_view relative = normalized;
  while (!relative.empty() && relative.front() == '/')
    relative.remove_prefix(1);
  if (relative.empty() || relative == ".")
    return root;
  return root / relative;
}

// Folds every reason for having no backstore path into an empty result, including a path outside
// the workspace. Callers that must report that case go through interpose_upper_path.
std::optional<fs::path> HostInterposer::backstore_path_for_workspace_path(
    std::string_view path) const {
  const auto mapped = effective_vfs_path(path);
  if (!mapped)
    return std::nullopt;
  return backstore_host_path(*mapped);
}

FsResult<std::optional<fs::path>> HostInterposer::interpose_upper_path(
    std::string_view path) const {
  if (!mirroring() || !backstore_)
    return std::nullopt;
  // Called for its error alone: the lookup below would turn a path outside the workspace into an
  // empty result, and the caller would take it for "nothing to mirror".
  QV_TRY(effective_vfs_path(path));
  return backstore_path_for_workspace_path(path);
}

// An empty optional means there is no backstore path or no such directory; an empty vector means
// the directory is there and holds nothing.
FsResult<std::optional<std::vector<qv_platform::HostDirEntry>>> HostInterposer::backstore_entries(
    std::string_view path) const {
  const auto directory = backstore_path_for_workspace_path(path);
  if (!directory)
    return std::nullopt;
  return host_entries(*host_, *directory);
}

// ---- Removal ---------------------------------------------------------------------------

void HostInterposer::remove_backstore_object(std::string_view path, BackstoreObject object) const {
  // Nothing is returned to the caller: an unmapped path ends quietly, and a failed removal is only
  // traced.
  const auto host = backstore_path_for_workspace_path(path);
  if (!host)
    return;
  const bool directory = object == BackstoreObject::Directory;
  const auto removed = directory ? host_->rmdir(*host) : host_->unlink(*host);
  // A missing object is normal here, since a file that was never copied up has no counterpart in
  // the backstore.
  if (!removed && !missing(removed.error())) {
    QV_DEBUG(kInterposerTraceTarget,
             directory ? "failed to remove backstore directory during rmdir"
                       : "failed to remove backstore file during unlink",
             {"path", qv_base::utf8_lossy(path)}, {"host_path", host->string()},
             {"error", removed.error().text()});
  }
}

// Uses lstat so that a symlink is unlinked itself, even when it points to a directory. A directory
// goes through rmdir, so one with contents is refused by the host and not emptied.
FsResult<void> HostInterposer::remove_existing_backstore_entry(const fs::path& host_path) const {
  const auto status = host_->lstat(host_path);
  if (!status) {
    if (missing(status.error()))
      return {};
    return std::unexpected(host_failure(status.error()));
  }
  return from_host(S_ISDIR(status->st_mode) ? host_->rmdir(host_path) : host_->unlink(host_path));
}

// Succeeds when there is no upper path or nothing at it, but refuses a directory with IsADirectory
// before any unlink is tried.
FsResult<void> HostInterposer::remove_interpose_upper_file(std::string_view path) const {
  const auto host = QV_TRY(interpose_upper_path(path));
  if (!host)
    return {};
  const auto status = host_->lstat(*host);
  if (!status) {
    if (missing(status.error()))
      return {};
    return std::unexpected(host_failure(status.error()));
  }
  if (S_ISDIR(status->st_mode))
    return std::unexpected(FsError(FsErrorKind::IsADirectory).at(path));
  return from_host(host_->unlink(*host));
}

FsResult<void> HostInterposer::unlink_host(const fs::path& host_path, std::string_view path) const {
  // A failed lstat is not reported here; the unlink below then meets the path itself and supplies
  // the error.
  if (const auto status = host_->lstat(host_path); status && S_ISDIR(status->st_mode))
    return std::unexpected(FsError(FsErrorKind::IsADirectory).at(path));
  return from_host(host_->unlink(host_path), kRemovalKinds);
}

FsResult<void> HostInterposer::rmdir_host(const fs::path& host_path) const {
  const struct ::stat status = QV_TRY(from_host(host_->lstat(host_path), kRemovalKinds));
  // A symlink skips both checks, because listing it would open the directory it points to; the
  // host's rmdir gives the answer for the link.
  if (!S_ISLNK(status.st_mode)) {
    if (!S_ISDIR(status.st_mode))
      return std::unexpected(FsError(FsErrorKind::NotADirectory).at(host_path.string()));
    const auto entries = QV_TRY(host_entries(*host_, host_path));
    // Listing first lets a full directory report DirectoryNotEmpty. If the directory vanished
    // since the lstat, entries is empty and the rmdir below reports NotFound.
    if (entries && !entries->empty())
      return std::unexpected(FsError(FsErrorKind::DirectoryNotEmpty).at(host_path.string()));
  }
  return from_host(host_->rmdir(host_path), kRemovalKinds);
}

// ---- Making and changing ---------------------------------------------------------------

FsResult<void> HostInterposer::make_carveout_directory(const fs::path& path, std::uint32_t mode,
                                                       HostOwner owner) const {
  if (auto made = make_directory_as(*host_, path, mode, owner); !made)
    return std::unexpected(with_kinds(std::move(made).error(), kMirrorKinds));
  return {};
}

FsResult<void> HostInterposer::make_overlay_directory(std::string_view path,
                                                      std::uint32_t mode) const {
  if (!backstore_)
    return std::unexpected(FsErrorKind::Unsupported);
  const auto host = backstore_path_for_workspace_path(path);
  if (!host)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
  // Checked before creation so that an existing object answers AlreadyExists; missing parents, by
  // contrast, are created along with the directory.
  if (host_->stat(*host))
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(host->string()));
  if (auto made = make_dir_all(*host_, *host); !made)
    return std::unexpected(with_kinds(std::move(made).error(), kMirrorKinds));
  set_directory_mode(*host_, *host, mode);
  return {};
}

// Always yields an error, chosen by what the host has at the path: AccessDenied when stat fails,
// AlreadyExists for a directory, NotADirectory for anything else.
FsError HostInterposer::refuse_outside_directory(std::string_view path) const {
  const auto status = host_->stat(path);
  if (!status)
    return FsError(FsErrorKind::AccessDenied).at(path);
  return FsError(S_ISDIR(status->st_mode) ? FsErrorKind::AlreadyExists : FsErrorKind::NotADirectory)
      .at(path);
}

// Returns the host's error text on failure and an empty optional on success.
std::optional<std::string> HostInterposer::mirror_directory(std::string_view path,
                                                            std::uint32_t mode,
                                                            HostOwner owner) const {
  fs::path host(path);
  // Rejoins the volume path to the lower root. With a root of /work/repo, "/src/new" while not
  // mirroring and "/work/repo/src/new" while mirroring both give "/work/repo/src/new". substr(1)
  // drops the leading slash, which would make the join discard the root.
  if (const auto effective = effective_vfs_path(path); effective && config_.overlay.lower_root)
    host = *config_.overlay.lower_root / effective->substr(1);
  const auto made = make_directory_as(*host_, host, mode, owner);
  // EEXIST counts as done, so mirroring the same directory twice reports no error.
  if (made || made.error().os_error()->code == EEXIST)
    return std::nullopt;
  return made.error().os_error()->text();
}

// Applies the mode to the backstore copy, when the path maps to one, and to the host path as
// given. Either may be absent, so results are dropped.
void HostInterposer::mirror_mode(std::string_view path, std::uint32_t mode) const {
  std::vector<fs::path> hosts;
  if (auto backstore_path = backstore_path_for_workspace_path(path))
    hosts.push_back(*backstore_path);
  hosts.emplace_back(std::string(path));
  // One call, never following a link: a link swapped in after a check
  // would otherwise hand the new mode to whatever it points at.
  for (const auto& host : hosts) {
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100644
    // becomes 0644.
    static_cast<void>(host_->fchmodat(kCurrentDirectory, host, mode & 07777, AT_SYMLINK_NOFOLLOW));
  }
}

// Links up to two pairs: the host paths as given, only while mirroring, and their backstore
// counterparts. Failure of one does not stop the other.
void HostInterposer::mirror_hard_link(std::string_view existing, std::string_view new_path) const {
  if (mirroring()) {
    const fs::path host_new(new_path);
    static_cast<void>(make_dir_all(*host_, host_new.parent_path()));
    static_cast<void>(
        host_->linkat(kCurrentDirectory, std::string(existing), kCurrentDirectory, host_new, 0));
  }
  if (!backstore_)
    return;
  const auto from = backstore_path_for_workspace_path(existing);
  const auto to = backstore_path_for_workspace_path(new_path);
  if (!from || !to)
    return;
  // A source with no backstore copy, such as a file still only in the lower layer, leaves nothing
  // to link there.
  if (const auto status = host_->stat(*from); status && S_ISREG(status->st_mode)) {
    static_cast<void>(make_dir_all(*host_, to->parent_path()));
    static_cast<void>(host_->linkat(kCurrentDirectory, *from, kCurrentDirectory, *to, 0));
  }
}

// Only a path that cannot be mapped returns an error. Once both paths are known, host failures are
// logged or dropped and the result is success.
FsResult<void> HostInterposer::mirror_rename(std::string_view from, std::string_view to) const {
  const auto host_from = QV_TRY(interpose_upper_path(from));
  const auto host_to = QV_TRY(interpose_upper_path(to));
  // With no backstore object at the source there is nothing to move, and the destination must stay
  // untouched.
  if (!host_from || !host_to || !host_->stat(*host_from))
    return {};
  if (const auto mapped = effective_vfs_path(to)) {
    if (const auto parent = parent_path(*mapped))
      static_cast<void>(copy_up_directory_chain(*parent));
  }
  static_cast<void>(make_dir_all(*host_, host_to->parent_path()));
  // Two spellings can map to one backstore path; removing the destination then would delete the
  // very object about to be renamed.
  if (*host_from != *host_to) {
    if (auto removed = remove_existing_backstore_entry(*host_to); !removed) {
      QV_WARN(kRenameTarget, "Failed to remove destination backstore file before rename " +
                                 host_to->string() + ": " + removed.error().display());
    }
  }
  if (const auto renamed = host_->rename(*host_from, *host_to); !renamed) {
    QV_WARN(kRenameTarget, "Failed to rename backstore file from " + host_from->string() + " to " +
                               host_to->string() + ": " + renamed.error().text());
  }
  return {};
}

// ---- Copy-up into the backstore ------------------------------------------------------------

FsResult<void> HostInterposer::copy_up_directory_chain(std::string_view volume_dir) const {
  // Without a backstore there is no chain to build, which counts as success;
  // make_overlay_directory answers Unsupported in the same situation.
  if (!backstore_)
    return {};
  const auto directory = backstore_host_path(volume_dir);
  if (!directory)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(volume_dir));
  return make_dir_all(*host_, *directory);
}

// Tries a clone first when the backstore supports it, then a byte copy. Each success raises one of
// two counters; keeping an existing object raises neither.
FsResult<void> HostInterposer::copy_lower_file_for_move(const fs::path& source,
                                                        const fs::path& destination) {
  if (!backstore_)
    return std::unexpected(FsErrorKind::Unsupported);
  // An object already at the destination is the upper copy an interposed
  // process made or a concurrent copy-up just placed: copying the lower file
  // over it would lose those bytes.
  if (host_->lstat(destination)) {
    QV_DEBUG(kInterposerTraceTarget, "copy-up kept the object already in the backstore",
             {"host_path", destination.string()});
    return {};
  }
  if (backstore_->supports_native_reflink()) {
    auto cloned = try_reflink(*host_, source, destination);
    if (cloned) {
      reflinked_.fetch_add(1, std::memory_order_relaxed);
      QV_DEBUG(kInterposerTraceTarget, "fd_open copy-up: cloned (reflink)");
      return {};
    }
    // Only a refusal of the clone leads on to the copy. Other errors end the copy-up here.
    if (!reflink_refused(cloned.error()))
      return std::unexpected(std::move(cloned).error());
    QV_DEBUG(kInterposerTraceTarget,
             "fd_open copy-up: clone-capable backstore refused this pair; falling back to "
             "bounded copy");
  }
  QV_TRY(copy_host_file(*host_, source, destination));
  // Relaxed order keeps the count exact across threads but orders no other memory, so a reader
  // must not infer from it that the file's data is visible.
  copied_.fetch_add(1, std::memory_order_relaxed);
  return {};
}

// ---- Reading host objects --------------------------------------------------------------------

std::optional<Attributes> HostInterposer::host_attributes(const fs::path& path) const {
  // lstat describes a symlink itself, so a dangling link still yields attributes.
  const auto status = host_->lstat(path);
  if (!status)
    return std::nullopt;
  return attributes_from_host_metadata(*status);
}

Attributes HostInterposer::attributes_from_host_metadata(const struct ::stat& status) {
  Attributes attributes;
  attributes.size = static_cast<std::uint64_t>(status.st_size);
  attributes.times[kAccessTime] = timespec_of(status.st_atim);
  attributes.times[kModifyTime] = timespec_of(status.st_mtim);
  // The plain status carries no birth time here; the status-change time
  // stands in for it.
  attributes.times[kChangeTime] = attributes.times[kBirthTime] = timespec_of(status.st_ctim);
  attributes.uid = status.st_uid;
  attributes.gid = status.st_gid;
  // The host's link count is not passed on; directories and hard-linked files report 1 as well.
  attributes.nlink = 1;
  attributes.is_dir = S_ISDIR(status.st_mode);
  attributes.is_symlink = S_ISLNK(status.st_mode);
  attributes.set_mode(status.st_mode & 07777);
  return attributes;
}

// Adds the backstore's entries to a listing the caller has already filled. An entry with the same
// key is replaced, so the backstore's version wins over the earlier one.
void HostInterposer::merge_backstore_entries(
    std::string_view directory, const std::function<bool(std::string_view name)>& hidden,
    const std::function<std::string(std::string_view name)>& key_of,
    std::map<std::string, ListingEntry>& listing) const {
  if (!mirroring() || !backstore_)
    return;
  const auto host = backstore_path_for_workspace_path(directory);
  if (!host)
    return;
  auto opened = host_->open(*host, O_RDONLY | O_DIRECTORY);
  // Folds a failed open into the listing result, so one branch below handles both failures. The
  // descriptor stays open past this point because the loop looks up each name relative to it.
  auto listed = opened ? host_->getdents(opened->get())
                       : qv_platform::HostResult<std::vector<qv_platform::HostDirEntry>>(
                             std::unexpected(opened.error()));
  if (!listed) {
    if (!missing(listed.error())) {
      QV_DEBUG(kInterposerTraceTarget,
               "failed to read backstore directory while merging overlay entries",
               {"path", qv_base::utf8_lossy(directory)}, {"host_path", host->string()},
               {"error", listed.error().text()});
    }
    return;
  }
  for (const qv_platform::HostDirEntry& raw : *listed) {
    // The lossy name is for display and keys only. The fstatat below takes raw.name, since a name
    // with invalid UTF-8 would no longer match its object after conversion.
    const std::string name = qv_base::utf8_lossy(raw.name);
    if (hidden(name))
      continue;
    const auto status = host_->fstatat(opened->get(), raw.name, AT_SYMLINK_NOFOLLOW);
    // An entry removed between the listing and this lookup is left out, and the rest of the
    // directory is still merged.
    if (!status)
      continue;
    Attributes attributes = attributes_from_host_metadata(*status);
    DirEntry entry{name, attributes.size, attributes.is_dir, attributes.is_symlink,
                   attributes.is_symlink ? std::optional<LinkKind>(0) : std::nullopt};
    // The key may differ from the shown name: if key_of folds case, "README" here replaces an
    // earlier "readme" and the listing shows this spelling.
    listing.insert_or_assign(key_of(name), ListingEntry{std::move(entry), std::move(attributes)});
  }
}

}  // namespace quorvelfs_core::vfs
