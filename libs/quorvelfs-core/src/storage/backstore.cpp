#include "quorvelfs_core/storage/backstore.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::storage {
namespace {

using qv_base::UniqueFd;

FsError io_error(int code) {
  return FsError::io(OsError::from_errno(code));
}

FsError io_other(std::string text) {
  return FsError::io(OsError::custom(std::move(text)));
}

FsResult<void> create_parents(const std::filesystem::path& path) {
  if (!path.has_parent_path())
    return {};
  return vfs::FsCore::make_dir_all(path.parent_path());
}

FsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(io_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool clone_unsupported(int code) {
  return code == EOPNOTSUPP || code == ENOTSUP || code == EXDEV || code == EINVAL || code == ENOTTY;
}

}  // namespace

FsResult<void> try_reflink(const std::filesystem::path& source,
                           const std::filesystem::path& destination) {
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in)
    return std::unexpected(io_error(errno));
  struct stat status {};
  if (::fstat(in.get(), &status) != 0)
    return std::unexpected(io_error(errno));
  const UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
  if (!out)
    return std::unexpected(io_error(errno));
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    const int code = errno;
    ::unlink(destination.c_str());
    return std::unexpected(io_error(code));
  }
  return {};
}

bool reflink_refused(const FsError& error) {
  const OsError* os = error.os_error();
  return os != nullptr && clone_unsupported(os->code);
}

FsResult<void> copy_host_file(const std::filesystem::path& source,
                              const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error)
    return std::unexpected(io_error(error.value()));
  return {};
}

FsResult<std::filesystem::path> HostFsBackstore::under_root(
    const std::filesystem::path& path) const {
  if (path.is_absolute()) {
    // An absolute path is accepted only when it already lies below the root.
    const std::string normalized = lexically_normalize_path(path.string());
    if (!path_starts_with(normalized, lexically_normalize_path(root_.string()))) {
      return std::unexpected(FsErrorKind::InvalidArgument);
    }
    return std::filesystem::path(normalized);
  }
  const std::string relative = lexically_normalize_path(path.string());
  if (relative == ".." || relative.starts_with("../")) {
    return std::unexpected(FsErrorKind::InvalidArgument);
  }
  return relative == "." ? root_ : root_ / relative;
}

FsResult<void> HostFsBackstore::snapshot_native(std::string_view) {
  return std::unexpected(FsErrorKind::Unsupported);
}

bool HostFsBackstore::supports_native_reflink() const {
  std::call_once(reflink_probe_, [this] {
    const auto source = root_ / ".quorvelfs-reflink-probe-src";
    const auto clone = root_ / ".quorvelfs-reflink-probe-dst";
    ::unlink(clone.c_str());
    const UniqueFd probe(
        ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (probe && write_all(probe.get(), "probe")) {
      reflink_supported_ = try_reflink(source, clone).has_value();
    }
    ::unlink(clone.c_str());
    ::unlink(source.c_str());
  });
  return reflink_supported_;
}

FsResult<void> HostFsBackstore::reflink(const std::filesystem::path& source,
                                        const std::filesystem::path& destination) {
  QV_TRY(create_parents(destination));
  auto cloned = try_reflink(source, destination);
  if (cloned)
    return {};
  if (reflink_refused(cloned.error())) {
    QV_TRY(copy_host_file(source, destination));
    return {};
  }
  const OsError* os = cloned.error().os_error();
  const int code = os ? os->code : 0;
  if (code == ENOENT)
    return std::unexpected(FsErrorKind::NotFound);
  if (code == EEXIST)
    return std::unexpected(FsErrorKind::AlreadyExists);
  return std::unexpected(std::move(cloned).error());
}

FsResult<void> HostFsBackstore::snapshot_clonefile_materialize(
    const SnapshotId& id, const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  const auto snapshot_dir = root_ / "snapshots" / id.to_string();
  QV_TRY(vfs::FsCore::make_dir_all(snapshot_dir));
  const std::string root = lexically_normalize_path(root_.string());
  for (const auto& [host_path, relative] : files) {
    struct stat status {};
    if (::stat(host_path.c_str(), &status) != 0)
      continue;
    const std::string normalized = lexically_normalize_path(host_path.string());
    if (!path_starts_with(normalized, root))
      return std::unexpected(FsErrorKind::InvalidArgument);
    const auto destination = snapshot_dir / path_below(normalized, root);
    QV_TRY(create_parents(destination));
    if (supports_native_reflink()) {
      QV_TRY(reflink(host_path, destination));
    } else {
      QV_TRY(copy_host_file(host_path, destination));
    }
  }
  return {};
}

FsResult<void> HostFsBackstore::create_dir(const std::filesystem::path& path) {
  const auto target = QV_TRY(under_root(path));
  return vfs::FsCore::make_dir_all(target);
}

FsResult<void> HostFsBackstore::create_symlink(const std::filesystem::path& path,
                                               std::string_view target) {
  const auto link = QV_TRY(under_root(path));
  QV_TRY(create_parents(link));
  if (::symlink(std::string(target).c_str(), link.c_str()) != 0) {
    return std::unexpected(io_error(errno));
  }
  return {};
}

FsResult<void> HostFsBackstore::write_file(const std::filesystem::path& path,
                                           std::string_view bytes) {
  const auto file = QV_TRY(under_root(path));
  QV_TRY(create_parents(file));
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd)
    return std::unexpected(io_error(errno));
  return write_all(fd.get(), bytes);
}

FsResult<void> HostFsBackstore::set_mode(const std::filesystem::path& path, std::uint32_t mode) {
  const auto target = QV_TRY(under_root(path));
  while (::chmod(target.c_str(), mode) != 0) {
    if (errno != EINTR)
      return std::unexpected(io_error(errno));
  }
  return {};
}

FsResult<std::shared_ptr<Backstore>> create_backstore(const BackstoreConfig& config) {
  using namespace backstore_config;
  if (std::holds_alternative<InMemory>(config))
    return std::make_shared<InMemoryBackstore>();
  if (const auto* host = std::get_if<HostFs>(&config)) {
    QV_TRY(vfs::FsCore::make_dir_all(host->root));
    return std::make_shared<HostFsBackstore>(host->root, host->prefer_native_snapshots);
  }
  if (const auto* persistent = std::get_if<Persistent>(&config)) {
    const auto upper = persistent->root / "upper";
    QV_TRY(vfs::FsCore::make_dir_all(upper));
    return std::make_shared<HostFsBackstore>(upper, false);
  }
  if (std::holds_alternative<RamDisk>(config)) {
    return std::unexpected(io_other(
        "RamDisk backstore requires quorvelfs-backstore-macos; provision an APFS ramdisk at a "
        "higher level and use HostFs instead"));
  }
  return std::unexpected(
      io_other("BumpAllocator is a StorageBackend, not a Backstore; use "
               "BumpAllocatorBackend::new() or ::from_size() directly"));
}

}  // namespace quorvelfs_core::storage
