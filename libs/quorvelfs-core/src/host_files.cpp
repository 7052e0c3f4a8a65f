/*
 * Creates directories and copies files on the host, with each system call going through
 * `HostCalls`. A caller can try `try_reflink` first, ask `reflink_refused` whether the failure
 * only means that cloning is not possible here, and then fall back to `copy_host_file`.
 * Descriptors are owned by `UniqueFd`, so early returns close them.
 */
#include "quorvelfs_core/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "host_errors.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core {
namespace {

bool is_directory(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  const auto status = host.stat(path);
  return status && S_ISDIR(status->st_mode);
}

bool clone_unsupported(int code) {
  // Numbers that speak against cloning between these two files, not against the files themselves.
  // EXDEV, for one, means they lie on different filesystems.
  return code == EOPNOTSUPP || code == ENOTSUP || code == EXDEV || code == EINVAL || code == ENOTTY;
}

}  // namespace

FsResult<void> make_dir_all(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  if (path.empty() || is_directory(host, path))
    return {};
  // Parents are made first, from the top down. The root is its own parent, so the last comparison
  // ends the recursion there.
  if (path.has_parent_path() && path.has_filename() && path.parent_path() != path) {
    QV_TRY(make_dir_all(host, path.parent_path()));
  }
  const auto made = host.mkdir(path, 0777);
  // Another process may create the directory between the check and `mkdir`. That counts as
  // success, but a file of the same name does not.
  if (made || (made.error().code == EEXIST && is_directory(host, path)))
    return {};
  return std::unexpected(host_failure(made.error()));
}

FsResult<void> make_directory_as(qv_platform::HostCalls& host, const std::filesystem::path& path,
                                 std::uint32_t mode, std::optional<HostOwner> owner) {
  // Starts closed to group and others, so nobody else can enter before the final mode and owner
  // are set. Unlike the later steps, a failure here is reported.
  QV_TRY(from_host(host.mkdir(path, 0700)));
  const auto made = host.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!made)
    return {};
  // Set through the descriptor, as the mode given to `mkdir` is cut by the umask and the path
  // could be swapped meanwhile. The mask drops the file type: 040755 becomes 0755. Mode and owner
  // are best effort, so their failures are ignored.
  static_cast<void>(host.fchmod(made->get(), mode & 07777));
  if (owner)
    static_cast<void>(host.fchown(made->get(), owner->uid, owner->gid));
  return {};
}

void set_directory_mode(qv_platform::HostCalls& host, const std::filesystem::path& path,
                        std::uint32_t mode) {
  if (const auto directory = host.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW))
    static_cast<void>(host.fchmod(directory->get(), mode & 07777));
}

FsResult<void> try_reflink(qv_platform::HostCalls& host, const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           std::optional<std::uint32_t> mode) {
  // The host sees a path only up to its first NUL: such a path would name
  // another file than the one asked for.
  for (const std::filesystem::path* path : {&source, &destination}) {
    if (path->native().find('\0') != std::string::npos)
      return std::unexpected(FsError::host(EINVAL, "ioctl(FICLONE)", path->native()));
  }
  const qv_base::UniqueFd in = QV_TRY(from_host(host.open(source, O_RDONLY)));
  if (!mode)
    mode = QV_TRY(from_host(host.fstat(in.get()))).st_mode & 07777;
  // O_EXCL makes an existing destination an error, so the `unlink` below can only follow a file
  // that this call created.
  const qv_base::UniqueFd out =
      QV_TRY(from_host(host.open(destination, O_WRONLY | O_CREAT | O_EXCL, *mode)));
  if (auto cloned = host.ficlone(out.get(), in.get()); !cloned) {
    static_cast<void>(host.unlink(destination));
    return std::unexpected(host_failure(cloned.error()).at(destination.string()));
  }
  return {};
}

bool reflink_refused(const FsError& error) {
  // An error whose kind was mapped carries no number and is therefore not taken as a refusal.
  const OsError* os = error.os_error();
  return os != nullptr && clone_unsupported(os->code);
}

FsResult<void> copy_host_file(qv_platform::HostCalls& host, const std::filesystem::path& source,
                              const std::filesystem::path& destination) {
  // Opened without waiting, as a FIFO would make it wait for a writer; only
  // a regular file has bytes to copy (a device's may never end).
  const qv_base::UniqueFd in = QV_TRY(from_host(host.open(source, O_RDONLY | O_NONBLOCK)));
  const struct ::stat status = QV_TRY(from_host(host.fstat(in.get())));
  if (!S_ISREG(status.st_mode))
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(source.string()));
  const qv_base::UniqueFd out = QV_TRY(
      from_host(host.open(destination, O_WRONLY | O_CREAT | O_TRUNC, status.st_mode & 07777)));
  std::array<char, 65536> chunk{};
  for (;;) {
    const std::size_t count = QV_TRY(from_host(host.read(in.get(), chunk)));
    // A read of zero bytes is the end of the file. When a read or write fails instead, the partly
    // written destination is left behind.
    if (count == 0)
      break;
    QV_TRY(from_host(host.write_all(out.get(), std::string_view(chunk.data(), count))));
  }
  // An existing destination keeps its old bits through O_CREAT.
  return from_host(host.fchmod(out.get(), status.st_mode & 07777));
}

}  // namespace quorvelfs_core
