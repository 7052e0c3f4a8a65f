/*
 * Keeps one quorvelfs-daemon host running for a session until the session's token is cancelled.
 * Each round spawns the host, records its pid, waits for its socket, reports Running, and then
 * waits for the host's end or the cancellation. A failed round stops the host if one was started,
 * then backs off with a growing delay. Cancellation leads out of the loop to the last cleanup,
 * where the transient paths go first, the backstore second, and Unmounted is reported at the end.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_loop.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "detached_wait.hpp"
#include "log_targets.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/teardown.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;
using supervisor_process::HostProcess;
using supervisor_process::ProcessGroupGuard;

constexpr std::string_view kHostLogFile = "quorvelfs-daemon.log";

// Carries what must survive from one round to the next. The delay returns to its initial value
// once a host is ready, while the restart count only grows. The binary is resolved once, so a
// later change of the environment variable has no effect on a running session.
class Supervisor {
 public:
  explicit Supervisor(InterposeSupervisorContext context)
      : c_(std::move(context)),
        binary_(resolve_interpose_daemon_binary()),
        delay_(c_.timing.backoff_initial) {}

  asio::awaitable<void> run();

 private:
  // Reports the restart count as it stands, so a caller that counts a failure must do so before
  // calling this.
  asio::awaitable<void> update(InterposeHostState state, std::uint64_t pid,
                               std::optional<std::string> error) {
    co_await update_status_in_lane(*c_.status, c_.paths, c_.lane, state, pid, restart_count_,
                                   std::move(error));
  }
  [[nodiscard]] InterposeCleanupStatus cleanup() const {
    return {*c_.status, c_.paths, restart_count_, c_.lane};
  }
  // Counts the failure, reports it and pauses: true when cancelled meanwhile.
  asio::awaitable<bool> back_off(std::string reason) {
    // Raised before the report, so the status for the first failure already shows a count of 1.
    ++restart_count_;
    co_await update(InterposeHostState::BackingOff, 0, std::move(reason));
    const bool cancelled = co_await supervisor_process::wait_backoff(delay_, c_.cancel);
    // Doubles only after a full pause: with an initial delay of 1 s and a maximum of 5 s, the
    // pauses would be 1, 2, 4, 5 and 5 s.
    if (!cancelled)
      delay_ = std::min(delay_ * 2, c_.timing.backoff_max);
    co_return cancelled;
  }
  // The process group must be gone before its files are removed, or a live host would lose its
  // socket while still using it. Both steps retry until they are done, even when the session is
  // being cancelled.
  asio::awaitable<void> stop(HostProcess& host, std::string_view context) {
    // The object from cleanup() is a temporary passed by reference. It lives until this whole
    // co_await expression ends, so the call and its await must stay in one expression.
    co_await terminate_transport_until_done(host, context, cleanup(), c_.timing);
    co_await cleanup_transient_paths_until_done(cleanup(), c_.timing);
  }

  InterposeSupervisorContext c_;
  std::string binary_;
  std::chrono::nanoseconds delay_;
  std::uint32_t restart_count_ = 0;
};

asio::awaitable<void> Supervisor::run() {
  while (!c_.cancel.is_cancelled()) {
    auto host = spawn_quorvelfs_daemon(binary_, *c_.paths, *c_.repository, c_.logging, c_.host);
    if (!host) {
      const std::string error = host.error().display();
      QV_WARN(log_targets::kInterposeManager, "failed to spawn quorvelfs-daemon", {"error", error});
      const bool cancelled = co_await back_off(error);
      if (cancelled)
        break;
      continue;
    }
    const pid_t pid = host->pid();
    // The closure owns the paths and the pid. Its result is dropped on purpose: a pid that could
    // not be recorded does not keep the host from being supervised.
    std::function<void()> record_pid = [paths = c_.paths, pid] { paths->persist_pid(pid); };
    (void)co_await server::look_up_off_loop(c_.lane, std::move(record_pid));

    const auto ready =
        co_await wait_for_socket(c_.paths, c_.lane, std::chrono::milliseconds(c_.timeout_ms),
                                 c_.cancel, c_.timing.readiness_poll);
    if (!ready) {
      const std::string error = ready.error().display();
      QV_WARN(log_targets::kInterposeManager, "quorvelfs-daemon socket not ready",
              {"error", error});
      // The host was spawned even though its socket never became ready, so it has to be stopped
      // before another round may spawn the next one.
      co_await stop(*host, "after readiness failure");
      // wait_for_socket fails on cancellation too. Leaving here keeps a shutdown from being
      // counted as a restart or reported as BackingOff.
      if (c_.cancel.is_cancelled())
        break;
      const bool cancelled = co_await back_off(error);
      if (cancelled)
        break;
      continue;
    }

    // Readiness resets the delay, however short the host's life is afterwards, so a crash after
    // this point is followed by the initial pause.
    delay_ = c_.timing.backoff_initial;
    co_await update(InterposeHostState::Running, static_cast<std::uint64_t>(pid), std::nullopt);
    // Index 0 means that the wait on the host ended, by an exit or by an error; index 1 means
    // cancellation. The side that loses the race is cancelled.
    auto ended = co_await (supervisor_process::wait_for_host_exit(
                               host->child(), c_.timing.termination.poll_interval) ||
                           c_.cancel.cancelled());
    std::optional<std::string> reason;
    if (ended.index() == 0) {
      const auto& exit = std::get<0>(ended);
      reason = exit ? "quorvelfs-daemon exited: " + qv_base::exit_status_text(*exit)
                    : "failed waiting on quorvelfs-daemon: " + qv_base::os_error_text(exit.error());
    }
    // Needed even when the host has exited, since other processes of its group may still be
    // running.
    co_await stop(*host, c_.cancel.is_cancelled() ? "during shutdown" : "after transport exit");
    if (c_.cancel.is_cancelled())
      break;
    // Reading reason relies on cancelled() completing only once is_cancelled() is true: the break
    // above then takes the cancelled case, and what remains is index 0, where reason was set.
    QV_WARN(log_targets::kInterposeManager, "quorvelfs-daemon crashed; restarting",
            {"message", *reason});
    const bool cancelled = co_await back_off(*std::move(reason));
    if (cancelled)
      break;
  }
  // Each break leads here, as does a token cancelled before the first spawn. The transient paths
  // are removed again because a round that failed to spawn never went through stop().
  co_await cleanup_transient_paths_until_done(cleanup(), c_.timing);
  co_await cleanup_backstore_until_done(c_.paths, cleanup(), c_.timing);
  co_await update(InterposeHostState::Unmounted, 0, std::nullopt);
}

}  // namespace

// An override that is not valid UTF-8 is ignored like an unset one. The fallback is a bare name,
// which spawn_quorvelfs_daemon resolves through PATH.
std::string resolve_interpose_daemon_binary() {
  if (const char* value = std::getenv("QUORVELFS_INTERPOSE_DAEMON_BIN");
      value != nullptr && qv_base::is_valid_utf8(value)) {
    return value;
  }
  return "quorvelfs-daemon";
}

// The socket path must stay first, as it is the one argument without an option name; after it,
// each option is followed by its value. The repository goes in as the held directory's tool_path,
// while its shown text serves the log.
std::vector<std::string> interpose_host_arguments(const InterposeRuntimePaths& paths,
                                                  const HeldRepository& repository,
                                                  const LoggingSettings& logging) {
  std::vector<std::string> arguments = {
      paths.host_socket_path(),
      "--lower-dir",
      repository.directory.tool_path,
      "--backstore-mode",
      "HostFs",
      "--backstore-root",
      paths.host_backstore_path(),
      "--owner-uid",
      std::to_string(paths.owner_uid),
      "--owner-gid",
      std::to_string(paths.owner_gid),
      "--log-level",
      logging.log_level,
  };
  if (logging.log_to_file) {
    arguments.insert(arguments.end(), {"--log-dir", logging.log_dir.string(), "--log-file",
                                       std::string(kHostLogFile)});
  }
  return arguments;
}

// A spawn error means that no child was started. A runtime error means that one was, but its
// process group could not be retained. On success the returned HostProcess takes over both the
// child and the guard.
std::expected<HostProcess, InterposeError> spawn_quorvelfs_daemon(
    std::string_view binary, const InterposeRuntimePaths& paths, const HeldRepository& repository,
    const LoggingSettings& logging, std::shared_ptr<qv_platform::HostCalls> host) {
  QV_INFO(log_targets::kInterposeManager, "spawning quorvelfs-daemon via supervisor",
          {"repo", repository.shown}, {"socket", paths.socket_path.string()},
          {"backstore", paths.backstore_dir.string()}, {"binary", binary});
  // As root, a bare name is taken only from root-owned directories, as for
  // every other program the daemon runs.
  const bool as_root = host->geteuid().value_or(0) == 0;
  const char* search_path = std::getenv("PATH");
  // When geteuid fails, as_root is true as well, so an unknown identity gets the stricter search.
  // An unset PATH is searched as an empty one.
  auto program = operations::resolve_program(binary, as_root,
                                             search_path != nullptr ? search_path : "", *host);
  if (!program)
    return std::unexpected(InterposeError::spawn(qv_base::os_error_text(program.error())));
  qv_proc_contain::Command command(*program);
  // The host gets a process group of its own, whose id is its pid. That is why the guard below can
  // be armed with the child's pid, and why ending the group leaves the daemon alone.
  command.args(interpose_host_arguments(paths, repository, logging)).process_group(0);
  auto child = command.spawn();
  if (!child)
    return std::unexpected(InterposeError::spawn(qv_base::os_error_text(child.error())));
  auto guard = ProcessGroupGuard::arm(child->pid(), std::move(host));
  if (!guard) {
    // Without a guard there is no HostProcess to return, so the child is given up here.
    HostProcess::abandon(*std::move(child));
    return std::unexpected(InterposeError::runtime(
        "failed to retain spawned quorvelfs-daemon process group: " + guard.error().to_string()));
  }
  return HostProcess(*std::move(child), *std::move(guard));
}

// The timeout covers all looks and pauses together: with 5000 ms, a first look that takes 4900 ms
// leaves at most 100 ms for the rest. A zero or negative timeout fails before the first look.
asio::awaitable<std::expected<void, InterposeError>> wait_for_socket(
    std::shared_ptr<const InterposeRuntimePaths> paths, server::RequesterLane lane,
    std::chrono::milliseconds timeout, server::ShutdownToken token, std::chrono::nanoseconds poll) {
  // What one look found: the socket handed over (with the failure to hand
  // it over, if any), or no socket yet.
  using Look = std::optional<qv_platform::HostResult<void>>;
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] { return timeout - (std::chrono::steady_clock::now() - start); };
  for (;;) {
    if (left() <= std::chrono::nanoseconds::zero())
      co_return std::unexpected(InterposeError::timeout(timeout));
    // Holds the paths by shared pointer, so the look does not depend on this coroutine still
    // waiting for it. An error from socket_exists counts as no socket yet.
    std::function<Look()> look = [paths]() -> Look {
      if (!paths->socket_exists().value_or(false))
        return std::nullopt;
      return paths->hand_over_socket();
    };
    // The look races against the remaining time and the token, so that a file system slow to
    // answer does not hold the wait past its limit.
    auto looked = co_await (await_detached(server::look_up_off_loop(lane, std::move(look))) ||
                            supervisor_process::pause_for(left()) || token.cancelled());
    if (looked.index() == 1)
      co_return std::unexpected(InterposeError::timeout(timeout));
    if (looked.index() == 2)
      co_return std::unexpected(InterposeError::cancelled());
    const std::optional<operations::BlockingOutcome<Look>>& found = std::get<0>(looked);
    // The three tests ask in turn whether the look delivered an outcome, whether it ran without
    // failing, and whether it found a socket. A no to any of them leads to another look.
    if (found && *found && **found) {
      // A socket that exists counts as ready even if handing it over failed; the failure is only
      // logged.
      if (const qv_platform::HostResult<void>& handed = ***found; !handed) {
        QV_WARN(log_targets::kInterposeManager, "failed to adjust socket perms",
                {"error", handed.error().text()}, {"path", paths->socket_path.string()});
      }
      co_return std::expected<void, InterposeError>{};
    }
    if (token.is_cancelled())
      co_return std::unexpected(InterposeError::cancelled());
    (void)co_await supervisor_process::wait_backoff(poll, token);
  }
}

// The Supervisor lives in this coroutine's frame, so the references that run() passes to its
// helpers stay valid until it ends.
asio::awaitable<void> supervisor_loop(InterposeSupervisorContext context) {
  Supervisor supervisor(std::move(context));
  co_await supervisor.run();
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
