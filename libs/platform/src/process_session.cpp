/*
 * Detaches the process into a session of its own and makes writes to a broken pipe fail with EPIPE
 * instead of killing the process.
 */
#include "qv_platform/process_session.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace qv_platform {

namespace {
std::error_code last_error() noexcept {
  return {errno, std::generic_category()};
}
}  // namespace

std::expected<::pid_t, std::error_code> start_new_session() noexcept {
  // setsid fails with EPERM if the caller already leads a process group.
  const ::pid_t session = ::setsid();
  if (session < 0)
    return std::unexpected(last_error());
  return session;
}

std::expected<void, std::error_code> ignore_broken_pipe() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
    return std::unexpected(last_error());
  return {};
}

}  // namespace qv_platform
