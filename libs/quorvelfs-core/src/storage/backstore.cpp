/*
 * Keeps files below a root directory on the host and builds the backstore that a configuration
 * asks for. Directory, symlink, write and mode calls first pass their path through under_root(),
 * then act through the host-call interface. Snapshots copy listed files into a directory of their
 * own, cloning them where a one-time probe found that this works and copying bytes otherwise.
 */
#include "quorvelfs_core/storage/backstore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::storage {
namespace {

using qv_base::UniqueFd;

FsError io_other(std::string text) {
  return FsError::io(OsError::custom(std::move(text)));
}

FsResult<void> create_parents(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  if (!path.has_parent_path())
    return {};
  return make_dir_all(host, path.parent_path());
}

}  // namespace

// Maps a caller's path to one below the root by its text alone. "a/../b" becomes root/b, "." the
// root itself, and "a/../../b" is refused because it normalizes to "../b".
FsResult<std::filesystem::path> HostFsBackstore::under_root(
    const std::filesystem::path& path) const {
  if (path.is_absolute()) {
    // An absolute path is accepted only when it already lies below the root.
    const std::string normalized = lexically_normalize_path(path.string());
    if (!path_starts_with(normalized, lexically_normalize_path(root_.string()))) {
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path.string()));
    }
    return std::filesystem::path(normalized);
  }
  const std::string relative = lexically_normalize_path(path.string());
  // The slash in the prefix matters: a plain name such as "..data" is still allowed.
  if (relative == ".." || relative.starts_with("../")) {
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path.string()));
  }
  return relative == "." ? root_ : root_ / relative;
}

FsResult<void> HostFsBackstore::snapshot_native(std::string_view) {
  return std::unexpected(FsErrorKind::Unsupported);
}

bool HostFsBackstore::supports_native_reflink() const {
  // The probe runs once per object, and concurrent callers wait for its answer.
  std::call_once(reflink_probe_, [this] {
    const auto source = root_ / ".quorvelfs-reflink-probe-src";
    const auto clone = root_ / ".quorvelfs-reflink-probe-dst";
    static_cast<void>(host_->unlink(clone));
    // O_NOFOLLOW makes the open fail rather than write through a symlink at the probe's name. If
    // the open or the write fails, reflink_supported_ keeps its initial value.
    if (auto probe = host_->open(source, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        probe && host_->write_all(probe->get(), "probe")) {
      reflink_supported_ = try_reflink(*host_, source, clone).has_value();
    }
    static_cast<void>(host_->unlink(clone));
    static_cast<void>(host_->unlink(source));
  });
  return reflink_supported_;
}

FsResult<void> HostFsBackstore::reflink(const std::filesystem::path& source,
                                        const std::filesystem::path& destination) {
  QV_TRY(create_parents(*host_, destination));
  auto cloned = try_reflink(*host_, source, destination);
  if (cloned)
    return {};
  // A refused clone is no error for the caller: the contents are copied instead.
  if (reflink_refused(cloned.error()))
    return copy_host_file(*host_, source, destination);
  const OsError* os = cloned.error().os_error();
  // Code 0 stands for an error without an OS code and matches neither case below, so such an error
  // is returned unchanged.
  const int code = os ? os->code : 0;
  const std::string& at = cloned.error().path();
  if (code == ENOENT)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(at));
  if (code == EEXIST)
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(at));
  return std::unexpected(std::move(cloned).error());
}

// Stops at the first failure; files already placed in the snapshot directory stay there.
FsResult<void> HostFsBackstore::snapshot_clonefile_materialize(
    const SnapshotId& id, const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  const auto snapshot_dir = root_ / "snapshots" / id.to_string();
  QV_TRY(make_dir_all(*host_, snapshot_dir));
  const std::string root = lexically_normalize_path(root_.string());
  for (const auto& [host_path, relative] : files) {
    // A listed file that cannot be read by stat, such as one deleted meanwhile, is skipped. This
    // comes before the root check, so a missing path outside the root is skipped too.
    if (!host_->stat(host_path))
      continue;
    const std::string normalized = lexically_normalize_path(host_path.string());
    if (!path_starts_with(normalized, root))
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(host_path.string()));
    // The snapshot mirrors the layout below the root: with root /data, the file /data/a/b goes to
    // /data/snapshots/<id>/a/b.
    const auto destination = snapshot_dir / path_below(normalized, root);
    QV_TRY(create_parents(*host_, destination));
    // reflink() can fall back to copying by itself; asking first saves a doomed clone attempt for
    // each file.
    if (supports_native_reflink()) {
      QV_TRY(reflink(host_path, destination));
    } else {
      QV_TRY(copy_host_file(*host_, host_path, destination));
    }
  }
  return {};
}

FsResult<void> HostFsBackstore::create_dir(const std::filesystem::path& path) {
  const auto target = QV_TRY(under_root(path));
  return make_dir_all(*host_, target);
}

FsResult<void> HostFsBackstore::create_symlink(const std::filesystem::path& path,
                                               std::string_view target) {
  const auto link = QV_TRY(under_root(path));
  QV_TRY(create_parents(*host_, link));
  // The target text goes to the host unchanged; only the link's own path is resolved under the
  // root.
  return from_host(host_->symlinkat(target, qv_platform::kCurrentDirectory, link));
}

FsResult<void> HostFsBackstore::write_file(const std::filesystem::path& path,
                                           std::string_view bytes) {
  const auto file = QV_TRY(under_root(path));
  QV_TRY(create_parents(*host_, file));
  // Replaces the contents of an existing file. For a new one, the process umask narrows the 0666
  // mode.
  const UniqueFd fd = QV_TRY(from_host(host_->open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666)));
  return from_host(host_->write_all(fd.get(), bytes));
}

FsResult<void> HostFsBackstore::set_mode(const std::filesystem::path& path, std::uint32_t mode) {
  const auto target = QV_TRY(under_root(path));
  // Flag 0 follows symlinks, so the mode of a link's target is changed. Parents are not created
  // here, unlike in the writing calls.
  return from_host(host_->fchmodat(qv_platform::kCurrentDirectory, target, mode, 0));
}

FsResult<std::shared_ptr<Backstore>> create_backstore(
    const BackstoreConfig& config, std::shared_ptr<qv_platform::HostCalls> host) {
  using namespace backstore_config;
  if (std::holds_alternative<InMemory>(config))
    return std::make_shared<InMemoryBackstore>();
  if (const auto* host_fs = std::get_if<HostFs>(&config)) {
    // The root is created before the backstore exists, so a failure comes back from here and not
    // from a later operation.
    QV_TRY(make_dir_all(*host, host_fs->root));
    return std::make_shared<HostFsBackstore>(host_fs->root, host_fs->prefer_native_snapshots,
                                             std::move(host));
  }
  if (const auto* persistent = std::get_if<Persistent>(&config)) {
    // Files live in a subdirectory, which leaves the rest of the persistent root free for other
    // data. Native snapshots are not preferred here.
    const auto upper = persistent->root / "upper";
    QV_TRY(make_dir_all(*host, upper));
    return std::make_shared<HostFsBackstore>(upper, false, std::move(host));
  }
  if (std::holds_alternative<RamDisk>(config)) {
    return std::unexpected(io_other(
        "RamDisk backstore requires quorvelfs-backstore-macos; provision an APFS ramdisk at a "
        "higher level and use HostFs instead"));
  }
  // Reached by any alternative not matched above, so a newly added one would get this message
  // until it has its own branch.
  return std::unexpected(
      io_other("BumpAllocator is a StorageBackend, not a Backstore; use "
               "BumpAllocatorBackend::new() or ::from_size() directly"));
}

}  // namespace quorvelfs_core::storage
