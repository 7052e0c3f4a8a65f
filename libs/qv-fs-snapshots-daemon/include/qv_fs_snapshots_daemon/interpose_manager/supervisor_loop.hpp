#pragma once
// The task that keeps one interpose session's host, `quorvelfs-daemon`,
// alive: it starts the host as the leader of a process group of its own,
// reports it running once a socket exists at the session's socket path,
// restarts it with a pause doubling from 1 s to 30 s (back to 1 s after
// every start that reached readiness) when it fails to start, to become
// ready or to keep running, and, once cancelled, stops the host's group,
// removes the pid file, the socket and the backstore and ends unmounted.
// Failures never end the task; only its token does.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_timing.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

// The daemon's own logging, passed on to every host it starts.
struct LoggingSettings {
  std::string log_level = "info";
  std::filesystem::path log_dir = {};
  bool log_to_file = false;  // the daemon was started with a log directory or file
};

// The host program: QUORVELFS_INTERPOSE_DAEMON_BIN when set and UTF-8, else
// "quorvelfs-daemon".
[[nodiscard]] std::string resolve_interpose_daemon_binary();

// The host's arguments after the program: the socket path, "--lower-dir"
// root, "--backstore-mode" "HostFs", "--backstore-root" dir, "--owner-uid",
// "--owner-gid", "--log-level", and with file logging "--log-dir" dir
// "--log-file" "quorvelfs-daemon.log". Every place the requester named
// reaches the host by the /proc path of the directory the daemon holds.
[[nodiscard]] std::vector<std::string> interpose_host_arguments(const InterposeRuntimePaths& paths,
                                                                const HeldRepository& repository,
                                                                const LoggingSettings& logging);

// Starts the host with the daemon's environment, working directory and
// standard streams, in a process group of its own: Spawn with the system's
// text when it cannot start.
[[nodiscard]] std::expected<supervisor_process::HostProcess, InterposeError> spawn_quorvelfs_daemon(
    std::string_view binary, const InterposeRuntimePaths& paths, const HeldRepository& repository,
    const LoggingSettings& logging, std::shared_ptr<qv_platform::HostCalls> host);

// Polls every `poll` until a socket exists at the socket path (then hands
// it to the owner; a failure there is only the warning "failed to adjust
// socket perms"), `timeout` passes (Timeout) or `token` is cancelled
// (Cancelled). Each look runs in the requester's `lane`: the socket's
// directory may be the requester's to answer, and a look it holds counts
// against the timeout.
[[nodiscard]] asio::awaitable<std::expected<void, InterposeError>> wait_for_socket(
    std::shared_ptr<const InterposeRuntimePaths> paths, server::RequesterLane lane,
    std::chrono::milliseconds timeout, server::ShutdownToken token, std::chrono::nanoseconds poll);

// What one supervisor task works with; everything shared is shared with the
// session's record in the manager.
struct InterposeSupervisorContext {
  std::string repo_root;  // the repository's path as it was held, UTF-8, for the status
  std::shared_ptr<const HeldRepository> repository;
  std::uint32_t timeout_ms = 0;
  LoggingSettings logging;
  std::shared_ptr<const InterposeRuntimePaths> paths;
  std::shared_ptr<InterposeSupervisorState> status;
  server::ShutdownToken cancel;
  InterposeTiming timing;
  std::shared_ptr<qv_platform::HostCalls> host;
  // Where the session's files in the requester's directories are written,
  // looked at and removed: those directories may be the requester's own
  // FUSE mount, whose server answers when it likes.
  server::RequesterLane lane;
};

[[nodiscard]] asio::awaitable<void> supervisor_loop(InterposeSupervisorContext context);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
