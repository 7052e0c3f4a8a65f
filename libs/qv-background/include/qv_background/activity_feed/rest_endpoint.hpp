#pragma once
// Where the status-bar feeds find the unified daemon's REST endpoint: the
// "rest" entry of its pid file, trusted only while the daemon runs and only
// when it names this machine.

#include <filesystem>
#include <optional>

#include "qv_server/pidfile.hpp"

namespace qv_background::activity_feed {

using qv_server::pidfile::RestEndpoint;

// The endpoint as the pid file at `pid_file` holds it, when the daemon runs
// (its instance lock is held, or its pid names a live process) and the host
// is "localhost", a 127.x.x.x address or ::1. Every problem, an unreadable
// file included, gives none without a message. A pid above 2147483647 is
// not a live process: the kernel would read it as a process group.
[[nodiscard]] std::optional<RestEndpoint> running_daemon_rest_endpoint(
    const std::filesystem::path& pid_file);

}  // namespace qv_background::activity_feed
