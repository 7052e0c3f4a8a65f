/*
 * Opens Unix-domain stream sockets and connects them, either without waiting or with a time-out on
 * each wait. Both functions go through HostCalls and return its errors as system error codes. A
 * UniqueFd holds the socket from the moment it exists, so an early return closes it.
 */
#include "qv_ipc/unix_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>

#include "qv_platform/host_calls.hpp"

namespace qv_ipc {
namespace {

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::system_category()};
}

// Whole seconds, clamped to what the field holds, and the microseconds
// below them; at least one microsecond, since zero would mean "no limit".
timeval socket_timeout(std::chrono::nanoseconds timeout) {
  using namespace std::chrono;
  // 1.5 s becomes 1 second and 500,000 microseconds, while 300 ns truncates to 0 and 0 and is then
  // raised to 1 microsecond. Taking the whole seconds off first keeps tv_usec below 1,000,000, the
  // range setsockopt accepts.
  const auto whole_seconds = duration_cast<seconds>(timeout);
  timeval value{};
  value.tv_sec = static_cast<time_t>(
      std::min<std::int64_t>(whole_seconds.count(), std::numeric_limits<time_t>::max()));
  value.tv_usec =
      static_cast<suseconds_t>(duration_cast<microseconds>(timeout - whole_seconds).count());
  if (value.tv_sec == 0 && value.tv_usec == 0)
    value.tv_usec = 1;
  return value;
}

}  // namespace

std::expected<StartedConnect, std::error_code> start_nonblocking_connect(
    const UnixSocketAddress& address) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  auto socket = host.socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (!socket)
    return std::unexpected(os_error(socket.error()));
  StartedConnect started{*std::move(socket), false};
  if (auto connected = host.connect(started.socket.get(), address.address, address.length);
      !connected) {
    // EINPROGRESS alone means the connect is still under way, so the socket is kept and the caller
    // told to wait; with another code the socket is closed on return.
    if (connected.error().code != EINPROGRESS)
      return std::unexpected(os_error(connected.error()));
    started.in_progress = true;
  }
  return started;
}

std::expected<qv_base::UniqueFd, std::error_code> connect_blocking(
    const UnixSocketAddress& address, std::chrono::nanoseconds timeout) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  auto socket = host.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!socket)
    return std::unexpected(os_error(socket.error()));
  const timeval value = socket_timeout(timeout);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (auto set =
            host.setsockopt(socket->get(), SOL_SOCKET, option, std::as_bytes(std::span(&value, 1)));
        !set) {
      return std::unexpected(os_error(set.error()));
    }
  }
  if (auto connected = host.connect(socket->get(), address.address, address.length); !connected)
    return std::unexpected(os_error(connected.error()));
  return *std::move(socket);
}

}  // namespace qv_ipc
