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
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/host_calls.hpp"

namespace qv_platform {

// The mount points listed in mountinfo text, in table order, with the
// table's octal escapes ("\040" for a space) decoded.
[[nodiscard]] std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo);

// Whether `path`, fully resolved (links followed), is the root of a mount.
// Fails with the resolution's error (ENOENT for a path that does not exist,
// ENOTCONN below a FUSE mount whose host is gone) or the table's read error.
[[nodiscard]] HostResult<bool> is_mount_root(HostCalls& host, const std::filesystem::path& path);

}  // namespace qv_platform
