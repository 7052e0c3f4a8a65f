#pragma once
// The fake daemon started the way a client starts the real one:
//
//   qv_fake_unified_daemon --log-file <log> daemon serve --daemon-child
//
// with QV_DAEMON_PID_FILE, QV_DAEMON_CONTROL_SOCK and, with a readiness
// channel, QV_DAEMON_READY_TOKEN in its environment. Like the real daemon it
// holds <pid file>.instance-lock exclusively for its whole life (and exits
// when another process holds it), listens on the control socket, writes the
// pid file (pid, version, started_at, control_sock, and channel and
// checkout_id when given), then the readiness byte, and serves requests as
// fake_daemon.hpp describes.
//
// Before anything else it appends one line to the file QV_FAKE_DAEMON_STARTS
// names (when set), so tests see every start:
//   {"pid": 12, "sid": 12, "args": [...], "env": [["NAME", "value"], ...]}
// with its environment in the order it got it. The lines before its own
// count its earlier starts.
//
// QV_FAKE_DAEMON_START holds its knobs as a JSON object, each optional:
//   "exit_before_ready"  N: exit with status 3, before taking the lock, on
//                        each of the first N starts
//   "never_signal"       true: never write the readiness byte
//   "no_pid_file"        true: hold the lock, publish nothing, never listen
//   "no_listen"          true: write the pid file without listening
//   "ignore_sigterm"     true: SIGTERM does not end it
//   "version"            the pid file's version (default "fake-daemon")
//   "channel", "checkout_id"  the pid file's build identity (default none)
//   "log_text"           written to standard error (the log) at the start
//   "rest"               serve a REST endpoint on 127.0.0.1 from this script
//                        (rest_server.hpp) and publish it as the pid file's
//                        "rest"
// QV_FAKE_DAEMON_SCRIPT and QV_FAKE_DAEMON_JOURNAL work as in the other mode.

#include <string>
#include <vector>

namespace qv_server::fake_daemon {

// The process's exit status.
[[nodiscard]] int run_daemon_child(const std::vector<std::string>& args);

}  // namespace qv_server::fake_daemon
