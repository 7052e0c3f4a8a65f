#pragma once
// Which directories are mount points right now. On macOS a caller asks
// statfs for the mounted-on path of the file system holding a path; here the
// kernel's table of this process's mounts (/proc/self/mountinfo) answers the
// same question.
//
//   auto mounted = qv_platform::is_mount_root(host, "/Volumes/work");
//   if (mounted && !*mounted) ...   // nothing is mounted there

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/host_calls.hpp"

namespace qv_platform {

// The mount points listed in mountinfo text, in table order, with the
// table's octal escapes ("\040" for a space) decoded.
[[nodiscard]] std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo);

// One mount as the table lists it.
struct MountEntry {
  std::uint64_t id = 0;         // the mount's id (the "mnt_id" of a descriptor on it)
  std::uint64_t parent_id = 0;  // the mount it is mounted on
  std::filesystem::path mount_point;
  std::string fs_type;        // "ext4", "tmpfs", "fuse", "fuse.sshfs", ...
  std::string super_options;  // "rw,user_id=0,group_id=0"

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Every mount in mountinfo text, in table order, escapes decoded; a line
// that is not a mount line is left out.
[[nodiscard]] std::vector<MountEntry> parse_mount_table(std::string_view mountinfo);

// This process's mounts now.
[[nodiscard]] HostResult<std::vector<MountEntry>> read_mount_table(HostCalls& host);

// The id of the mount the open `fd` lies on, as /proc/self/fdinfo tells it:
// asking the kernel's table, never the file system, so a dead or hung FUSE
// mount answers too.
[[nodiscard]] HostResult<std::uint64_t> mount_id_of(HostCalls& host, int fd);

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
