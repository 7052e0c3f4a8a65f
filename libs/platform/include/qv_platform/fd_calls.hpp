#pragma once
// Host calls on descriptors and on names relative to a held directory (the
// openat family), from which code that must not be redirected by links or
// renamed directories is built. One wrapper per system call; a call that a
// signal interrupts is made again where that is safe (never for close-like
// calls). Names are single components resolved relative to `dir`, which may
// be AT_FDCWD.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/call_error.hpp"

namespace qv_platform::fd_calls {

[[nodiscard]] CallResult<qv_base::UniqueFd> openat(int dir, const std::string& name, int flags,
                                                   mode_t mode = 0);
[[nodiscard]] CallResult<struct stat> fstat(int fd);
// Examines `name` itself: a symbolic link is described, not followed.
[[nodiscard]] CallResult<struct stat> fstatat_nofollow(int dir, const std::string& name);
[[nodiscard]] CallResult<void> mkdirat(int dir, const std::string& name, mode_t mode);
// The whole target text of the link `name`, however long.
[[nodiscard]] CallResult<std::string> readlinkat(int dir, const std::string& name);
[[nodiscard]] CallResult<void> fchmod(int fd, mode_t mode);
[[nodiscard]] CallResult<void> unlinkat(int dir, const std::string& name);
// Renames within one directory; an existing `to` is replaced.
[[nodiscard]] CallResult<void> renameat(int dir, const std::string& from, const std::string& to);
// A close-on-exec duplicate numbered 3 or above, so it never lands on a
// standard stream.
[[nodiscard]] CallResult<qv_base::UniqueFd> dup_cloexec(int fd);
// The entry names of the directory open as `dir` except "." and "..", read
// through a duplicate so `dir` itself is left as it was.
[[nodiscard]] CallResult<std::vector<std::string>> read_directory(int dir);
// One write call of at most `bytes.size()` bytes; the count it accepted.
[[nodiscard]] CallResult<std::size_t> write(int fd, std::string_view bytes);
// Writes all of `bytes` in calls of at most kMaxWriteBytes each, redoing
// interrupted and partial writes. A call that accepts nothing fails with EIO,
// since retrying it would loop for ever.
[[nodiscard]] CallResult<void> write_all(int fd, std::string_view bytes);
// The most one write call is given, which every host accepts.
inline constexpr std::size_t kMaxWriteBytes = 2147483647;
// Clears O_NONBLOCK on a descriptor opened with it.
[[nodiscard]] CallResult<void> clear_nonblocking(int fd);
[[nodiscard]] uid_t geteuid() noexcept;

}  // namespace qv_platform::fd_calls
