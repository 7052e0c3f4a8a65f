#pragma once
// Removing a directory tree that someone else may be changing meanwhile, as
// root: a backstore or a chroot tree inside a directory the requesting user
// owns. The walk goes through directory descriptors and never follows a
// symbolic link, so an entry swapped for a link to somewhere else removes
// the link, never what it points at.
//
//   auto removed = remove_tree_at(host, runtime_dir_fd, "backstore-1-2-3", shown_path);
//   // "unlinkat \"/run/x/backstore-1-2-3/a\": Permission denied (os error 13)"
//
// A tree removed on behalf of a user is removed with that user's rights:
//
//   remove_tree_at(host, staging_fd, "sandbox-1", shown, {.owner = 501, .same_device = true});
//
// Then the top entry must be the user's, and a directory is entered and
// removed only when it is the user's and on the top's device; any other
// directory (another user's, a mount point) is kept whole, while the
// walk goes on with its siblings. Names of other kinds inside the user's
// directories are removed, as the user could remove them.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

struct TreeRemovalRules {
  // The user whose rights the removal has; none: root's.
  std::optional<uid_t> owner;
  // Keep directories on another device than the top (mount points).
  bool same_device = false;
};

// Removes the entry `name` of the directory `parent` and, when it is a
// directory, everything below it that `rules` allow. An entry that is
// already gone is success. Errors name the failing entry under `shown` (the
// path `name` is known by): the first host call that failed, which ends the
// walk, or else the first entry the rules kept, as an `openat` failing with
// EPERM (another user's) or EXDEV (another device).
[[nodiscard]] qv_platform::HostResult<void> remove_tree_at(qv_platform::HostCalls& host, int parent,
                                                           const std::string& name,
                                                           const std::filesystem::path& shown,
                                                           const TreeRemovalRules& rules = {});

// Empties the directory `dir` the caller holds (opened in any mode, O_PATH
// included) by the same rules, `dir` itself taken as the top; the directory
// stays, to be removed by its name once the caller made sure that name still
// leads to it. Errors as for remove_tree_at, named under `shown`.
[[nodiscard]] qv_platform::HostResult<void> empty_directory(qv_platform::HostCalls& host, int dir,
                                                            const std::filesystem::path& shown,
                                                            const TreeRemovalRules& rules = {});

// Whether `error`, as returned above, is an entry the rules kept rather
// than a host call that failed: trying again would keep it again.
[[nodiscard]] bool kept_by_rules(const qv_platform::HostError& error) noexcept;

}  // namespace qv_fs_snapshots_daemon
