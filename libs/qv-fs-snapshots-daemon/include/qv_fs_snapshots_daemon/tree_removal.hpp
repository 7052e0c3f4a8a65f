#pragma once
// Removing a directory tree that someone else may be changing meanwhile, as
// root: a backstore or a chroot tree inside a directory the requesting user
// owns. The walk goes through directory descriptors and never follows a
// symbolic link, so an entry swapped for a link to somewhere else removes
// the link, never what it points at.
//
//   auto removed = remove_tree_at(host, runtime_dir_fd, "backstore-1-2-3", shown_path);
//   // "unlinkat \"/run/x/backstore-1-2-3/a\": Permission denied (os error 13)"

#include <filesystem>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

// Removes the entry `name` of the directory `parent` and, when it is a
// directory, everything below it. An entry that is already gone is success.
// Errors name the failing entry under `shown` (the path `name` is known by).
[[nodiscard]] qv_platform::HostResult<void> remove_tree_at(qv_platform::HostCalls& host, int parent,
                                                           const std::string& name,
                                                           const std::filesystem::path& shown);

}  // namespace qv_fs_snapshots_daemon
