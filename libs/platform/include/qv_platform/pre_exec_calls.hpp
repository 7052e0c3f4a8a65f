#pragma once
// The host calls a child makes between fork and exec, each async-signal-safe
// and answering 0 or the error number (interrupted calls are retried).

#include <sys/types.h>

#include <span>
#include <string_view>

#include "qv_base/fixed_text.hpp"

namespace qv_platform::pre_exec {

struct ProcessIds {
  uid_t uid;
  uid_t euid;
  gid_t gid;
  gid_t egid;
};

[[nodiscard]] ProcessIds current_ids() noexcept;

[[nodiscard]] int change_root(const char* path) noexcept;
[[nodiscard]] int change_directory(const char* path) noexcept;
// Enters the directory open as `fd` (fchdir), whatever its name is now.
[[nodiscard]] int enter_directory(int fd) noexcept;
// The supplementary groups (setgroups), then the group and user ids: of the
// calling process alone, never of the other threads glibc knows of.
[[nodiscard]] int set_groups(std::span<const gid_t> groups) noexcept;
[[nodiscard]] int set_gid(gid_t gid) noexcept;
[[nodiscard]] int set_uid(uid_t uid) noexcept;

// One write of `bytes` to `fd`; failures are ignored.
void write_once(int fd, std::string_view bytes) noexcept;
// Flushes `fd` to stable storage (fsync, standing in for F_FULLFSYNC);
// failures are ignored.
void full_fsync(int fd) noexcept;

// The system's description of an error number ("Operation not permitted").
[[nodiscard]] const char* error_description(int os_error) noexcept;

// Appends "Operation not permitted (os error 1)".
template <std::size_t N>
qv_base::FixedText<N>& append_os_error(qv_base::FixedText<N>& text, int os_error) noexcept {
  return text.append(error_description(os_error))
      .append(" (os error ")
      .append_decimal(os_error)
      .append(")");
}

}  // namespace qv_platform::pre_exec
