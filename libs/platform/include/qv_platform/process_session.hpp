#pragma once
// What a daemon does to its own process before it serves: leave the
// terminal's session, and turn writes to a closed pipe into errors.
//
//   ignore_broken_pipe();             // first thing in main
//   auto sid = start_new_session();   // EPERM: already a group leader

#include <sys/types.h>

#include <expected>
#include <system_error>

namespace qv_platform {

// setsid: a new session and process group without a controlling terminal;
// the new session id.
[[nodiscard]] std::expected<::pid_t, std::error_code> start_new_session() noexcept;

// SIGPIPE ignored for the whole process, so a write to a closed pipe or
// socket fails with EPIPE instead of ending it.
[[nodiscard]] std::expected<void, std::error_code> ignore_broken_pipe() noexcept;

}  // namespace qv_platform
