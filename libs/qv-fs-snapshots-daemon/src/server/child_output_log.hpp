#pragma once
// What a child started without a session socket writes: its standard output
// and error are pipes to the daemon, which logs each line as the event
// "Output of a child without a session socket" (fields `pid`, `stream`
// "stdout" or "stderr", `line` in quoted form, cut to `line_bytes`). A
// stream's first `logged_bytes` are logged; the event "Further output of a
// child without a session socket is not logged" follows once, and the rest
// is read and dropped, so the child never blocks on a full pipe.
//
// The child thereby never holds a descriptor of the daemon's own streams,
// which it could write lines into or truncate.
//
//   asio::co_spawn(executor, log_child_output(pid, std::move(pipes)), asio::detached);

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <cstddef>

#include "qv_fs_snapshots_daemon/session_relay.hpp"

namespace qv_fs_snapshots_daemon::server {

struct ChildOutputBounds {
  std::size_t logged_bytes = 16 * 1024;  // per stream
  std::size_t line_bytes = 512;
};

// Reads both output pipes of `pipes` (its stdin end is left alone) until
// their ends. Never fails.
[[nodiscard]] asio::awaitable<void> log_child_output(pid_t pid, session_relay::PipeIo pipes,
                                                     ChildOutputBounds bounds = {});

}  // namespace qv_fs_snapshots_daemon::server
