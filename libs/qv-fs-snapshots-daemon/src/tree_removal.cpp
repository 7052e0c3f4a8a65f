#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostError;
using qv_platform::HostResult;

// The call's error with the path a reader knows the entry by.
std::unexpected<HostError> naming(HostError error, const fs::path& shown) {
  error.path = shown.string();
  return std::unexpected(std::move(error));
}

HostResult<void> unlink_entry(qv_platform::HostCalls& host, int parent, const std::string& name,
                              int flags, const fs::path& shown) {
  if (auto removed = host.unlinkat(parent, name, flags); !removed && removed.error().code != ENOENT)
    return naming(removed.error(), shown);
  return {};
}

}  // namespace

HostResult<void> remove_tree_at(qv_platform::HostCalls& host, int parent, const std::string& name,
                                const fs::path& shown) {
  const auto info = host.fstatat(parent, name, AT_SYMLINK_NOFOLLOW);
  if (!info)
    return info.error().code == ENOENT ? HostResult<void>{} : naming(info.error(), shown);
  if (!S_ISDIR(info->st_mode))
    return unlink_entry(host, parent, name, 0, shown);

  auto dir = host.openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!dir) {
    const int code = dir.error().code;
    if (code == ENOENT)
      return {};
    // Swapped for something else since it was looked at: remove that entry
    // itself, whatever it points to.
    if (code == ENOTDIR || code == ELOOP)
      return unlink_entry(host, parent, name, 0, shown);
    return naming(dir.error(), shown);
  }
  const auto entries = host.getdents(dir->get());
  if (!entries)
    return naming(entries.error(), shown);
  for (const qv_platform::HostDirEntry& entry : *entries) {
    if (auto removed = remove_tree_at(host, dir->get(), entry.name, shown / entry.name); !removed)
      return removed;
  }
  return unlink_entry(host, parent, name, AT_REMOVEDIR, shown);
}

}  // namespace qv_fs_snapshots_daemon
