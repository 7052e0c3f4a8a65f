#pragma once
// Which directories are mount points right now. On macOS a caller asks
// statfs for the mounted-on path of the file system holding a path; here the
// kernel's table of this process's mounts (/proc/self/mountinfo) answers the
// same question.
//
//   auto mounted = qv_platform::is_mount_root(host, "/Volumes/work");
//   if (mounted && !*mounted) ...   // nothing is mounted there

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/host_calls.hpp"

namespace qv_platform {

// One mount of the table: where it is, and the file-system type the kernel
// shows for it ("ext4", "fuse.quorvelfs" for a FUSE mount of subtype
// quorvelfs).
struct MountEntry {
  std::filesystem::path mount_point;
  std::string type;
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The mounts listed in mountinfo text, in table order, with the table's
// octal escapes ("\040" for a space) decoded.
[[nodiscard]] std::vector<MountEntry> parse_mount_table(std::string_view mountinfo);

// The mount points alone of parse_mount_table.
[[nodiscard]] std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo);

// Whether `path`, fully resolved (links followed), is the root of a mount.
// Fails with the resolution's error (ENOENT for a path that does not exist,
// ENOTCONN below a FUSE mount whose host is gone) or the table's read error.
[[nodiscard]] HostResult<bool> is_mount_root(HostCalls& host, const std::filesystem::path& path);

// The topmost mount whose root is `path`, or none. Only the directory that
// holds `path` is resolved, not its last name, so that a FUSE mount whose
// server is gone is found too: every look at its root fails with ENOTCONN.
// Fails with the parent's resolution error or the table's read error.
[[nodiscard]] HostResult<std::optional<MountEntry>> mount_at(HostCalls& host,
                                                             const std::filesystem::path& path);

}  // namespace qv_platform
