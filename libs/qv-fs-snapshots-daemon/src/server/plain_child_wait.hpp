#pragma once
// Waiting for a child started without a session socket: its output, when it
// comes through pipes, is logged (child_output_log) while the child runs and
// for as long as anything holds the pipes open. The child is unregistered
// once reaped, but its place among its requester's sessions is kept until
// the output has ended too: a process the child left behind may hold the
// pipes long after the child itself, and the daemon keeps a reader and two
// descriptors for it all that time. Counted as a session, what a user's
// children leave behind stays within that user's share.
//
//   co_await wait_for_plain_child(pid, std::move(io), sessions,
//                                 [&](const auto& status) { report_end(status); });

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <system_error>

#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/session_relay.hpp"

namespace qv_fs_snapshots_daemon::server {

// What the child's end came to: its wait status, or why it could not be
// waited for.
using PlainChildEnd = std::function<void(const std::expected<int, std::error_code>& status)>;

// Runs until `pid` is reaped and its piped output, if any, has ended.
// `on_end` (when set) runs as soon as the child is reaped and unregistered.
[[nodiscard]] asio::awaitable<void> wait_for_plain_child(pid_t pid, session_relay::ChildIo io,
                                                         ActiveSessionsHandle sessions,
                                                         PlainChildEnd on_end);

}  // namespace qv_fs_snapshots_daemon::server
