#pragma once
// Whether one held directory lies within another, judged on the directories
// themselves: from the inner one up through "..", each step opened relative
// to the last, compared by device and inode with the outer one. No name is
// resolved again, so a name renamed or swapped for a link after either was
// held changes nothing in the answer, and the answer is about the very
// directories the caller then acts on.
//
//   auto inside = held_within(host, chroot.directory, staging_root.status);
//   if (!inside) ...        // the walk failed: openat "..": ...
//   if (!*inside) ...       // not within: refuse

#include <sys/stat.h>

#include <expected>

#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

// How many levels above the inner directory the walk looks at most: far
// more than any path the daemon acts on can hold (PATH_MAX is 4096 bytes).
inline constexpr int kMaxHeldWithinDepth = 4096;

// True when `inner` is the directory `outer` describes (same device and
// inode) or lies below it, within kMaxHeldWithinDepth levels; false when the
// walk reaches the root of the file system tree first.
[[nodiscard]] std::expected<bool, qv_platform::HostError> held_within(qv_platform::HostCalls& host,
                                                                      const HeldDirectory& inner,
                                                                      const struct ::stat& outer);

}  // namespace qv_fs_snapshots_daemon
