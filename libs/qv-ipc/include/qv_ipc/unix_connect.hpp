#pragma once
// Making a Unix-domain stream connection: the one place that opens the
// socket and starts the connect, for the asynchronous trusted connect
// (connect.hpp) and for clients that block on a short exchange.
//
//   auto started = start_nonblocking_connect(*address);   // then wait for writable
//   auto socket = connect_blocking(*address, 2s);         // every wait bounded by 2s

#include <chrono>
#include <expected>
#include <system_error>

#include "qv_base/unique_fd.hpp"
#include "qv_ipc/socket_address.hpp"

namespace qv_ipc {

struct StartedConnect {
  qv_base::UniqueFd socket;  // non-blocking, close-on-exec
  // The kernel is still making the connection (EINPROGRESS): once the socket
  // is writable its pending error (SO_ERROR) tells how it ended.
  bool in_progress = false;
};

// A non-blocking socket connecting to `address`; fails with the error of the
// socket or the connect itself. EAGAIN from a listener whose queue is full is
// a failure like any other.
[[nodiscard]] std::expected<StartedConnect, std::error_code> start_nonblocking_connect(
    const UnixSocketAddress& address);

// A blocking, close-on-exec socket connected to `address`. Each send and
// receive on it waits at most `timeout` (then fails with EAGAIN), and so
// does the connect: the time-outs are set before connecting, since Linux
// bounds a blocking connect to a listener whose queue is full by the send
// time-out and nothing else bounds it. `timeout` must be positive; under a
// microsecond counts as one.
[[nodiscard]] std::expected<qv_base::UniqueFd, std::error_code> connect_blocking(
    const UnixSocketAddress& address, std::chrono::nanoseconds timeout);

}  // namespace qv_ipc
