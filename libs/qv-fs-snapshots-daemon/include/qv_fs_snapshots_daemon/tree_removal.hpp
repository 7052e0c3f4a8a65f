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
//   remove_tree_at(host, staging_fd, "sandbox-1", shown, {.owner = 501});
//
// Then the top entry must be the user's, and a directory is entered and
// removed only when it is the user's; any other directory is kept whole,
// while the walk goes on with its siblings. Names of other kinds inside the
// user's directories are removed, as the user could remove them.
//
// Whoever removes it, the tree ends where the mount it starts on ends (the
// mount of the directory holding the top, so a file system mounted on the
// top itself is not part of it either): whatever is mounted inside, a FUSE
// file system that refuses root included, is left whole and never looked
// into. An entry
// the host will not remove is left too, with the directories around it;
// the walk goes on with the rest and never tries one entry twice.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

struct TreeRemovalRules {
  // The user whose rights the removal has; none: root's.
  std::optional<uid_t> owner;
};

// Removes the entry `name` of the directory `parent` and, when it is a
// directory, everything below it that `rules` allow. An entry that is
// already gone is success. Otherwise the error names the first entry left,
// under `shown` (the path `name` is known by): the host call that failed on
// it, or, for one the walk would not enter, an `openat` failing with EPERM
// (another user's) or EXDEV (on another mount). Running it again leaves the
// same entries, unless the host changed meanwhile.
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

}  // namespace qv_fs_snapshots_daemon
