#include "qv_fs_snapshots_daemon/fuse_manager/host_mount.hpp"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_platform/mount_table.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

namespace fs = std::filesystem;

bool is_fuse_type(std::string_view type) {
  return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

// Whether the comma-separated `options` hold `wanted` as one of them.
bool has_mount_option(std::string_view options, std::string_view wanted) {
  for (;;) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == wanted)
      return true;
    if (comma == std::string_view::npos)
      return false;
    options.remove_prefix(comma + 1);
  }
}

std::string own_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

qv_base::ErrorChain host_failure(const qv_platform::HostError& error) {
  return qv_base::ErrorChain(error.text());
}

}  // namespace

std::expected<std::optional<HostMount>, qv_base::ErrorChain> HostMount::find(
    qv_platform::HostCalls& host, const HeldDirectory& mount_point) {
  const int dir = mount_point.fd.get();
  const auto parent_id = qv_platform::mount_id_of(host, dir);
  if (!parent_id)
    return std::unexpected(host_failure(parent_id.error()));
  const auto euid = host.geteuid();
  if (!euid)
    return std::unexpected(host_failure(euid.error()));
  // The table first, the directory's path second: a mount point cannot be
  // renamed while something is mounted on it, so a mount listed at the path
  // the directory still has afterwards is on that very directory.
  const auto table = qv_platform::read_mount_table(host);
  if (!table)
    return std::unexpected(host_failure(table.error()));
  const auto here = host.readlinkat(qv_platform::kCurrentDirectory, own_fd_path(dir));
  if (!here)
    return std::unexpected(host_failure(here.error()));

  const std::string made_by_us = "user_id=" + std::to_string(*euid);
  const qv_platform::MountEntry* found = nullptr;
  for (const qv_platform::MountEntry& entry : *table) {
    if (entry.parent_id == *parent_id && entry.mount_point == fs::path(*here) &&
        is_fuse_type(entry.fs_type) && has_mount_option(entry.super_options, made_by_us))
      found = &entry;
  }
  if (found == nullptr)
    return std::optional<HostMount>();

  // Its root: the directory's name looked up in the directory's parent,
  // which crosses into the mount stacked there; that it is the mount found
  // is checked on the descriptor.
  const auto parent = host.openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!parent)
    return std::unexpected(host_failure(parent.error()));
  auto root = host.openat(parent->get(), fs::path(*here).filename(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root) {
    const auto root_id = qv_platform::mount_id_of(host, root->get());
    if (!root_id)
      return std::unexpected(host_failure(root_id.error()));
    if (*root_id == found->id)
      return HostMount(found->id, *std::move(root));
  } else if (const int code = root.error().code;
             code != ENOENT && code != ENOTDIR && code != ELOOP) {
    return std::unexpected(host_failure(root.error()));
  }
  return std::unexpected(
      qv_base::ErrorChain(*here + " was renamed while the mount on it was looked for"));
}

qv_platform::HostResult<void> HostMount::detach(qv_platform::HostCalls& host) const {
  return host.umount2(own_fd_path(root_.get()), MNT_DETACH);
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
