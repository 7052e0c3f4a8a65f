/*
 * Gives a client a connected stream to the daemon's control socket, starting or replacing the
 * daemon when needed. Clients that may start one first queue on a file lock, then compare the
 * daemon's instance lock with its PID file to choose between connecting, waiting and respawning. A
 * replacement keeps a fixed order: stop the old daemon, remove its files, start the new one, so
 * that two daemons do not run side by side. One deadline, taken at entry, is handed through these
 * steps, and most waits poll until it passes.
 */
#include "qv_server/client/ensure_daemon.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>

#include "log_target.hpp"
#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_ipc/connect.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_inspect/short_info.hpp"
#include "qv_server/client/diagnostics.hpp"
#include "qv_server/client/production_spawner.hpp"
#include "qv_server/current_build.hpp"
#include "qv_server/paths.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_trace/trace.hpp"

namespace qv_server::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_base::ErrorChain;
using qv_ipc::readiness::ReadinessError;
using qv_ipc::readiness::ReadinessWaiter;

constexpr const char* kNoAutospawnVariable = "QV_DAEMON_CLIENT_NO_AUTOSPAWN";

constexpr auto kPollInterval = 50ms;
// A readiness wait blocks for at most this long, so the deadline is looked at again between
// slices.
constexpr auto kReadinessSlice = 250ms;
// Counts the first start too: five starts have four backoffs between them.
constexpr int kMaxStarts = 5;
constexpr auto kFirstBackoff = 100ms;
constexpr int kMaxBackoffExponent = 5;
constexpr auto kMaxBackoff = 2s;
// At one check per poll interval, 20 checks of 50 ms give a signalled daemon about one second to
// go.
constexpr int kTerminationChecks = 20;
constexpr auto kStopCheckLimit = 10s;
constexpr ::mode_t kPrivateDirectoryMode = 0700;
constexpr ::mode_t kPrivateFileMode = 0600;

qv_platform::HostCalls& host() {
  return *qv_platform::posix_host_calls();
}

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::system_category()};
}

std::string pid_text(std::uint32_t pid) {
  return std::to_string(pid);
}

// When getpid fails the answer is false, so the pid is treated as another process's.
bool is_own_pid(std::uint32_t pid) {
  const auto own = host().getpid();
  return own && static_cast<std::uint32_t>(*own) == pid;
}

// Signal 0 reaches `pid`, or is refused because it belongs to another
// user. A pid the kernel would read as a process group is never signalled.
bool signal_reaches(std::uint32_t pid) {
  // To kill, 0 means the caller's own process group, and a value above INT_MAX would turn negative
  // in the cast: 4294967295 becomes -1, which addresses every process the caller may signal.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
    return false;
  const auto sent = host().kill(static_cast<pid_t>(pid), 0);
  return sent || sent.error().code == EPERM;
}

// A process that has exited but was not yet reaped still accepts signal 0, so signal_reaches alone
// would count it as running. Only the NotDescribed error is taken as an exit; other lookup errors
// are not. Call it after signal_reaches, which has checked the range of the pid.
bool exited_but_unreaped(std::uint32_t pid) {
  using qv_proc_inspect::macos::libproc::task_info::ShortInfoError;
  const auto info = qv_proc_inspect::macos::libproc::task_info::short_info(static_cast<pid_t>(pid));
  return !info && info.error().kind == ShortInfoError::Kind::NotDescribed;
}

// These two errors fit a daemon that is still starting: the socket file is not there yet, or
// nobody listens on it. Any other error would not go away by waiting and is reported at once.
bool may_retry_connect(qv_base::IoErrorKind kind) {
  return kind == qv_base::IoErrorKind::NotFound || kind == qv_base::IoErrorKind::ConnectionRefused;
}

ErrorChain connect_failure(const fs::path& control_sock, const qv_base::IoError& error) {
  return ErrorChain::caused_by(
      "failed to connect to daemon control socket " + control_sock.string(), error.to_string());
}

// Doubles from 100 ms: attempts 1 to 4 give 100, 200, 400 and 800 ms. The exponent stops at 5,
// where 3200 ms is cut to the 2 s maximum. `left` bounds the result, so the sleep does not run
// past the deadline. `attempt` starts at 1; 0 would make a negative shift.
std::chrono::nanoseconds backoff_before_start(int attempt, std::chrono::nanoseconds left) {
  const int exponent = std::min(attempt - 1, kMaxBackoffExponent);
  const std::chrono::nanoseconds doubled = kFirstBackoff * (1 << exponent);
  return std::min({doubled, std::chrono::nanoseconds(kMaxBackoff), left});
}

// What one start attempt came to.
struct StartAttempt {
  enum class Kind : std::uint8_t { Done, Retry };
  Kind kind = Kind::Done;
  std::optional<EnsureResult> result;  // for Done
};

// For the cases where another process brings the daemon up: nothing is spawned here, and both
// waits share the one deadline.
asio::awaitable<EnsureResult> wait_then_connect(Waits& waits, Deadline deadline,
                                                const EnsureDaemonOptions& options) {
  if (auto published = co_await wait_for_pid_file(waits, deadline, options.pid_file); !published)
    co_return std::unexpected(std::move(published).error());
  co_return co_await connect_with_retry(waits, deadline, options.control_sock);
}

// The first step is a best effort and reports nothing; the second decides. On an error the old
// daemon may still run, so the caller must neither remove its files nor start another.
asio::awaitable<std::expected<void, ErrorChain>> terminate_and_wait(
    Waits& waits, Deadline deadline, const EnsureDaemonOptions& options, std::uint32_t pid) {
  co_await terminate_unreachable_daemon(waits, options.pid_file, pid);
  co_return co_await ensure_daemon_stopped(waits, deadline, options.pid_file, pid);
}

// Spawns until a daemon signals readiness, up to kMaxStarts times. Only an early exit leads to
// another round; a spawn error, a timeout or a failed wait ends the loop at once. Callers have
// already dealt with any earlier daemon and its files.
asio::awaitable<EnsureResult> start_daemon(const EnsureDaemonOptions& options, Deadline deadline,
                                           Spawner& spawner, AutoSpawn auto_spawn, Waits& waits) {
  for (int attempt = 1;; ++attempt) {
    // Tested before the spawner is touched, so with auto-spawn disabled this function only waits
    // for a daemon started elsewhere.
    if (auto_spawn == AutoSpawn::Disabled)
      co_return co_await wait_then_connect(waits, deadline, options);
    auto spawned = spawner.spawn(options);
    if (!spawned)
      co_return std::unexpected(std::move(spawned).error());
    // The spawner succeeded but gave no readiness waiter, so the PID file is the sign to wait for.
    if (!*spawned)
      co_return co_await wait_then_connect(waits, deadline, options);

    auto outcome =
        co_await wait_for_readiness(waits, **std::move(spawned), deadline, options.pid_file);
    if (!outcome)
      co_return std::unexpected(std::move(outcome).error());
    switch (outcome->kind) {
      case ReadinessOutcome::Kind::Signalled:
        // Readiness may also have been inferred from the PID file alone, so the socket is still
        // given time to accept connections.
        co_return co_await connect_with_retry(waits, deadline, options.control_sock);
      case ReadinessOutcome::Kind::TimedOut:
        co_return std::unexpected(ErrorChain(
            "timed out after " + qv_base::duration_debug_text(outcome->budget) +
            " waiting for the daemon to signal readiness (PID file " + options.pid_file.string() +
            ")" + daemon_log_excerpt(options.spawn_args, true)));
      case ReadinessOutcome::Kind::ExitedEarly:
        break;
    }
    // The readiness channel may close early because a daemon another
    // client started in the meantime holds the instance lock now.
    if (pidfile::daemon_instance_running(options.pid_file))
      co_return co_await wait_then_connect(waits, deadline, options);
    // Reached only when no daemon holds the instance lock. The deadline counts as well as the
    // number of starts, so a short timeout can end this after the first attempt.
    if (attempt >= kMaxStarts || waits.now() >= deadline)
      co_return std::unexpected(ErrorChain(
          "daemon exited during initialisation before signalling readiness after " +
          std::to_string(attempt) + " attempt(s) (PID file " + options.pid_file.string() + ")" +
          daemon_log_excerpt(options.spawn_args, false)));
    QV_WARN(kLogTarget,
            "daemon exited during initialisation before signalling readiness; cleaning up and "
            "respawning after backoff (transient under load)",
            {"attempt", attempt}, {"pid_file", options.pid_file.string()});
    // What the failed start left behind must go first: wait_for_pid_file tests only for presence
    // and would take an old PID file for the new daemon's.
    co_await cleanup_stale(waits, options.pid_file, options.control_sock);
    co_await waits.sleep(backoff_before_start(attempt, waits.left_until(deadline)));
  }
}

// The decision for a live daemon of another payload version: true when it
// is to be replaced.
bool replace_other_version(const EnsureDaemonOptions& options,
                           const pidfile::DaemonPidFile& record) {
  const auto lookup = current_build::CurrentBuild::lookup_for_daemon(options.pid_file);
  // An unreadable store is only logged; the lookup still goes to decide_replacement, which makes
  // the choice.
  if (const auto* error = lookup.unreadable())
    QV_WARN(kLogTarget, "cannot read the activation store's current build",
            {"reason", error->with_causes()});
  std::optional<fs::path> client_program;
  // The first spawn argument is the program this client would start; with no arguments the
  // decision is made without one.
  if (!options.spawn_args.empty())
    client_program = options.spawn_args.front();
  const auto decision = current_build::decide_replacement(lookup, record.version, client_program);
  if (decision == current_build::ReplacementDecision::Replace)
    return true;
  QV_WARN(kLogTarget,
          "live daemon belongs to another build, but replacing it would not move the host to its "
          "current build; using it",
          {"pid", record.pid}, {"pid_version", record.version},
          {"expected_version", options.expected_version.value_or("")},
          {"replacement", std::string(current_build::to_string(decision))});
  return false;
}

// What the pid file's daemon is to this client.
enum class RecordedDaemon : std::uint8_t { Live, Stale, OtherVersion };

// The version is compared before liveness, so a dead daemon of another version comes out as
// OtherVersion, not Stale. Without an expected version the comparison is skipped. Live can
// therefore also mean a mismatched daemon that is better kept than replaced.
RecordedDaemon judge_recorded_daemon(const EnsureDaemonOptions& options,
                                     const pidfile::DaemonPidFile& daemon, bool alive) {
  if (options.expected_version &&
      !payload_version_matches(daemon.version, *options.expected_version, options.version_match)) {
    // The replacement decision is asked only for a running daemon; for a dead one there is nothing
    // to keep.
    if (alive && !replace_other_version(options, daemon))
      return RecordedDaemon::Live;
    QV_WARN(kLogTarget,
            "live daemon PID file belongs to a different payload version; terminating and "
            "respawning daemon",
            {"pid", daemon.pid}, {"pid_version", daemon.version},
            {"expected_version", *options.expected_version}, {"path", options.pid_file.string()});
    return RecordedDaemon::OtherVersion;
  }
  if (!alive) {
    QV_DEBUG(kLogTarget, "stale PID file (process not alive); will respawn", {"pid", daemon.pid},
             {"path", options.pid_file.string()});
    return RecordedDaemon::Stale;
  }
  return RecordedDaemon::Live;
}

// Only logs; the outcome does not change which daemon is used. A record without a build identity
// is logged at debug level, a differing one as a warning.
void report_identity_mismatch(const pidfile::DaemonPidFile& record, const fs::path& pid_file) {
  const auto reason = describe_build_identity_mismatch(
      record.build_identity, qv_domain_types::build_channel::inputs::current_build_identity());
  if (!reason)
    return;
  const auto level = record.build_identity ? qv_trace::Level::warn : qv_trace::Level::debug;
  QV_EVENT(level, kLogTarget, *reason, {"pid", record.pid}, {"path", pid_file.string()});
}

}  // namespace

// The spawner lives in this coroutine's frame, which outlasts the inner call that holds a
// reference to it.
asio::awaitable<EnsureResult> ensure_daemon_running(EnsureDaemonOptions options,
                                                    qv_base::Clock& clock) {
  ProductionSpawner spawner;
  co_return co_await ensure_daemon_running_inner(std::move(options), spawner, clock);
}

asio::awaitable<EnsureResult> ensure_daemon_running_inner(EnsureDaemonOptions options,
                                                          Spawner& spawner, qv_base::Clock& clock) {
  Waits waits(clock);
  // Taken before the spawn lock is requested, so time spent queueing behind other clients uses up
  // the same timeout.
  const Deadline deadline = qv_base::deadline_after(options.timeout, waits.now());
  // Being set is enough, even to an empty value. This path takes no spawn lock, since it will not
  // start a daemon.
  if (std::getenv(kNoAutospawnVariable) != nullptr) {
    QV_DEBUG(
        kLogTarget, "daemon auto-spawn disabled; waiting for daemon to publish pid/control socket",
        {"pid_file", options.pid_file.string()}, {"control_sock", options.control_sock.string()});
    co_return co_await ensure_daemon_running_after_lock(options, deadline, spawner,
                                                        AutoSpawn::Disabled, waits);
  }
  // Held until the call below has finished, so that clients decide one after another: the next one
  // in line finds the daemon this one started instead of starting its own.
  auto lock = co_await acquire_daemon_spawn_lock(waits, options.pid_file, deadline);
  if (!lock)
    co_return std::unexpected(std::move(lock).error());
  co_return co_await ensure_daemon_running_after_lock(options, deadline, spawner,
                                                      AutoSpawn::Allowed, waits);
}

asio::awaitable<std::expected<DaemonClientLock, ErrorChain>> acquire_daemon_spawn_lock(
    Waits& waits, fs::path pid_file, Deadline deadline) {
  const fs::path lock_path = paths::daemon_client_lock_path(pid_file);
  // Private to the user: anyone who can open the lock can hold its flock and
  // stall every client of the daemon until their deadlines.
  if (const auto dir = lock_path.parent_path(); !dir.empty()) {
    if (const auto made = host().create_directories(dir, kPrivateDirectoryMode); !made)
      co_return std::unexpected(ErrorChain::from_os(
          "failed to create daemon client lock directory " + dir.string(), os_error(made.error())));
  }
  // O_CLOEXEC keeps the descriptor out of programs this process executes. A flock belongs to the
  // open file, so a daemon that inherited the descriptor could keep the lock held after the client
  // is done.
  auto file = host().open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (!file)
    co_return std::unexpected(ErrorChain::from_os(
        "failed to open daemon client lock " + lock_path.string(), os_error(file.error())));
  while (true) {
    // There are three outcomes: an error, an empty value when another client holds the lock, or
    // the guard. Trying without blocking lets the loop watch the deadline.
    auto guard = qv_base::FlockGuard::try_lock(*file, qv_base::LockMode::exclusive);
    if (!guard)
      co_return std::unexpected(ErrorChain::from_os(
          "failed to lock daemon client lock " + lock_path.string(), guard.error()));
    // The file moves out together with the guard, because the flock ends when its open file is
    // closed.
    if (*guard)
      co_return DaemonClientLock(*std::move(file), **std::move(guard));
    // Checked after the attempt, so even a zero timeout gets one try at the lock.
    if (waits.now() >= deadline)
      co_return std::unexpected(
          ErrorChain("timed out waiting for daemon client lock " + lock_path.string()));
    co_await waits.sleep(kPollInterval);
  }
}

// Combines two facts: whether a daemon holds the instance lock, and what the PID file says. A
// holder without a usable record is waited for; a record without a holder is stale; with neither,
// a daemon is started. With both, the version is judged and the socket tried.
asio::awaitable<EnsureResult> ensure_daemon_running_after_lock(const EnsureDaemonOptions& options,
                                                               Deadline deadline, Spawner& spawner,
                                                               AutoSpawn auto_spawn, Waits& waits) {
  // The lock and the file are not read as one step. A daemon that takes the lock just after this
  // line is still respected, since cleanup_stale looks at the lock again before removing anything.
  const bool held = pidfile::daemon_instance_running(options.pid_file);
  auto record = pidfile::read_pid_file_opt(options.pid_file);

  if (held && (!record || !*record)) {
    QV_DEBUG(
        kLogTarget,
        "daemon instance lock is held but no readable PID file; waiting for the running daemon",
        {"pid_file", options.pid_file.string()});
    // Only the presence of the file is awaited, so one that exists but could not be parsed ends
    // this wait at once and the socket decides.
    auto published = co_await wait_for_pid_file(waits, deadline, options.pid_file);
    if (!published)
      co_return std::unexpected(published.error().context(
          "a daemon holds " + paths::instance_lock_path(options.pid_file).string() +
          " but publishes no PID file; refusing to start a second daemon beside it"));
    co_return co_await connect_with_retry(waits, deadline, options.control_sock);
  }
  // No one holds the lock at this point, so an unparseable file belongs to no running daemon and
  // can be removed.
  if (!record) {
    QV_WARN(kLogTarget, "PID file unparseable; treating as stale",
            {"error", record.error().with_causes()}, {"path", options.pid_file.string()});
    co_await cleanup_stale(waits, options.pid_file, options.control_sock);
    co_return co_await start_daemon(options, deadline, spawner, auto_spawn, waits);
  }
  if (!*record)
    co_return co_await start_daemon(options, deadline, spawner, auto_spawn, waits);

  const pidfile::DaemonPidFile& daemon = **record;
  report_identity_mismatch(daemon, options.pid_file);
  // The daemon holds its instance lock for its whole life, so a pid file
  // without a lock holder is stale even when its pid is alive: that pid may
  // be another program's by now, and must never be signalled.
  const bool alive = held;
  switch (judge_recorded_daemon(options, daemon, alive)) {
    case RecordedDaemon::OtherVersion:
      // A dead daemon of another version needs no signal, only the cleanup that follows.
      if (alive) {
        if (auto stopped = co_await terminate_and_wait(waits, deadline, options, daemon.pid);
            !stopped)
          co_return std::unexpected(std::move(stopped).error());
      }
      co_await cleanup_stale(waits, options.pid_file, options.control_sock);
      co_return co_await start_daemon(options, deadline, spawner, auto_spawn, waits);
    case RecordedDaemon::Stale:
      co_await cleanup_stale(waits, options.pid_file, options.control_sock);
      co_return co_await start_daemon(options, deadline, spawner, auto_spawn, waits);
    case RecordedDaemon::Live:
      break;
  }

  // One attempt, without retry: this daemon has published its PID file, so a missing or refusing
  // socket is taken to mean it is unreachable.
  auto stream = co_await qv_ipc::connect_trusted(options.control_sock);
  if (stream)
    co_return std::move(*stream);
  // With any other error, such as a denied permission, the daemon may be serving others, so it is
  // left running and the error returned.
  if (!may_retry_connect(stream.error().kind()))
    co_return std::unexpected(connect_failure(options.control_sock, stream.error()));
  QV_WARN(kLogTarget,
          "live daemon PID has no reachable control socket; terminating and respawning daemon",
          {"sock", options.control_sock.string()}, {"pid", daemon.pid},
          {"error", stream.error().to_string()});
  // Files are removed and a new daemon started only once the old one is confirmed gone. If it
  // survives, the client gets an error.
  if (auto stopped = co_await terminate_and_wait(waits, deadline, options, daemon.pid); !stopped)
    co_return std::unexpected(std::move(stopped).error());
  co_await cleanup_stale(waits, options.pid_file, options.control_sock);
  co_return co_await start_daemon(options, deadline, spawner, auto_spawn, waits);
}

// Only presence is tested, not content, and a failing stat counts as absent. The file is looked at
// before the deadline, so an existing file succeeds even when no time is left.
asio::awaitable<std::expected<void, ErrorChain>> wait_for_pid_file(Waits& waits, Deadline deadline,
                                                                   fs::path pid_file) {
  while (true) {
    if (host().stat(pid_file))
      co_return std::expected<void, ErrorChain>{};
    if (waits.now() >= deadline)
      co_return std::unexpected(
          ErrorChain("timed out waiting for daemon PID file at " + pid_file.string()));
    co_await waits.sleep(kPollInterval);
  }
}

// Tries at least once, even past the deadline. On a timeout the last connect error becomes the
// cause, which tells a missing socket from a refusing one.
asio::awaitable<EnsureResult> connect_with_retry(Waits& waits, Deadline deadline,
                                                 fs::path control_sock) {
  while (true) {
    auto stream = co_await qv_ipc::connect_trusted(control_sock);
    if (stream)
      co_return std::move(*stream);
    if (!may_retry_connect(stream.error().kind()))
      co_return std::unexpected(connect_failure(control_sock, stream.error()));
    if (waits.now() >= deadline)
      co_return std::unexpected(
          ErrorChain::caused_by("timed out waiting for daemon control socket " +
                                    control_sock.string() + " to become connectable",
                                stream.error().to_string()));
    co_await waits.sleep(kPollInterval);
  }
}

// Removes the files of a daemon that is gone. The instance lock is tested here, so no caller can
// take the files from under a running daemon, whatever it concluded earlier.
asio::awaitable<void> cleanup_stale(Waits& waits, fs::path pid_file, fs::path control_sock) {
  if (pidfile::daemon_instance_running(pid_file)) {
    QV_WARN(kLogTarget,
            "not removing the PID file and control socket of a daemon that holds its instance lock",
            {"pid_file", pid_file.string()});
    co_return;
  }
  // Unlink errors are ignored because either file may already be missing. The lambda refers to the
  // parameters, which stay in this coroutine's frame while it waits.
  co_await waits.run_blocking([&] {
    (void)host().unlink(control_sock);
    (void)host().unlink(pid_file);
  });
}

// Sends SIGTERM and waits briefly. It returns no result, whether it skipped the signal, failed to
// send it or the daemon ignored it; ensure_daemon_stopped has to establish what became of the
// daemon.
asio::awaitable<void> terminate_unreachable_daemon(Waits& waits, fs::path pid_file,
                                                   std::uint32_t pid) {
  if (is_own_pid(pid)) {
    QV_WARN(kLogTarget, "PID file points at the current process; skipping SIGTERM before respawn",
            {"pid", pid});
    co_return;
  }
  // Looked at again right before the signal: the daemon may have ended
  // since, and its pid been given to another program.
  if (!pidfile::daemon_instance_running(pid_file)) {
    QV_DEBUG(kLogTarget,
             "no daemon holds its instance lock any more; not signalling the recorded pid",
             {"pid", pid}, {"pid_file", pid_file.string()});
    co_return;
  }
  // A pid outside 1 to INT_MAX gets a made-up "no such process" error in place of a kill call, so
  // it takes the same logging path as a real failure.
  const auto sent = pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)
                        ? qv_platform::HostResult<void>(std::unexpected(qv_platform::HostError{
                              qv_platform::HostCall::Kill, pid_text(pid), ESRCH}))
                        : host().kill(static_cast<pid_t>(pid), SIGTERM);
  if (!sent) {
    QV_WARN(kLogTarget, "failed to signal unreachable daemon", {"pid", pid},
            {"error", qv_base::os_error_text(os_error(sent.error()))});
    co_return;
  }
  // This grace period does not look at the deadline. It ends as soon as signal 0 no longer reaches
  // the pid; one that has exited but is unreaped still counts as reached here.
  for (int check = 0; check < kTerminationChecks; ++check) {
    if (!signal_reaches(pid))
      co_return;
    co_await waits.sleep(kPollInterval);
  }
  QV_WARN(kLogTarget, "unreachable daemon still alive after SIGTERM grace period", {"pid", pid});
}

// Succeeds only when the recorded process is gone and the instance lock is free. The pid alone
// would not do: the lock may be held by a daemon other than the recorded one.
asio::awaitable<std::expected<void, ErrorChain>> ensure_daemon_stopped(Waits& waits,
                                                                       Deadline deadline,
                                                                       fs::path pid_file,
                                                                       std::uint32_t pid) {
  // The earlier of the two limits counts: with 30 s left this waits at most 10 s, with 3 s left
  // only those 3.
  const Deadline own_deadline =
      std::min(deadline, qv_base::deadline_after(kStopCheckLimit, waits.now()));
  while (true) {
    // The client's own pid is not counted, or it would wait for itself to end. The order matters:
    // signal_reaches rejects pids out of range before exited_but_unreaped casts them.
    const bool running = !is_own_pid(pid) && signal_reaches(pid) && !exited_but_unreaped(pid);
    const bool locked = pidfile::daemon_instance_running(pid_file);
    if (!running && !locked)
      co_return std::expected<void, ErrorChain>{};
    if (waits.now() >= own_deadline)
      co_return std::unexpected(ErrorChain(
          "the daemon recorded in " + pid_file.string() + " (pid " + pid_text(pid) +
          ") is still running and cannot be reached or replaced from here; refusing to start a "
          "second daemon beside it"));
    co_await waits.sleep(kPollInterval);
  }
}

// Turns the waiter's answers into an outcome for start_daemon. Timeouts and early exits are
// outcomes, not errors; the error side is for a thrown exception or a failed fallback to the PID
// file.
asio::awaitable<std::expected<ReadinessOutcome, ErrorChain>> wait_for_readiness(
    Waits& waits, ReadinessWaiter waiter, Deadline deadline, fs::path pid_file) {
  // Kept only for the timeout message, which names the whole time allowed, not the last slice.
  const std::chrono::nanoseconds budget = waits.left_until(deadline);
  while (true) {
    const std::chrono::nanoseconds left = waits.left_until(deadline);
    // This needs left_until to give exactly zero once the deadline has passed; a negative rest
    // would not match.
    if (left == std::chrono::nanoseconds::zero())
      co_return ReadinessOutcome{ReadinessOutcome::Kind::TimedOut, budget};
    std::expected<void, ReadinessError> waited;
    std::exception_ptr panic;
    try {
      // With 600 ms left and no signal, the slices are about 250, 250 and 100 ms. The captured
      // locals live in the coroutine frame, so they outlast the blocking call.
      co_await waits.run_blocking(
          [&] { waited = waiter.wait(std::min<std::chrono::nanoseconds>(left, kReadinessSlice)); });
    } catch (...) {
      panic = std::current_exception();
    }
    // The stored exception is rethrown only to read its text; one not derived from std::exception
    // keeps the default wording.
    if (panic) {
      std::string cause = "unknown failure";
      try {
        std::rethrow_exception(panic);
      } catch (const std::exception& thrown) {
        cause = thrown.what();
      } catch (...) {
      }
      co_return std::unexpected(ErrorChain::caused_by("readiness wait task panicked", cause));
    }
    if (waited)
      co_return ReadinessOutcome{ReadinessOutcome::Kind::Signalled};
    switch (waited.error().kind) {
      case ReadinessError::Kind::TimedOut:
        // Only this slice ran out. `continue` goes back to the outer loop, where the deadline
        // decides whether another follows.
        continue;
      case ReadinessError::Kind::Closed:
        // The channel closed without a signal. Whether that was a crash or a daemon giving way to
        // another is for start_daemon to find out from the instance lock.
        co_return ReadinessOutcome{ReadinessOutcome::Kind::ExitedEarly};
      case ReadinessError::Kind::Io:
        break;
    }
    QV_WARN(kLogTarget, "readiness channel error; falling back to PID-file polling",
            {"err", waited.error().to_string()});
    // A broken channel says nothing about the daemon itself, so the appearance of its PID file is
    // accepted as readiness within the time that remains.
    if (auto published = co_await wait_for_pid_file(waits, deadline, pid_file); !published)
      co_return std::unexpected(std::move(published).error());
    co_return ReadinessOutcome{ReadinessOutcome::Kind::Signalled};
  }
}

}  // namespace qv_server::client
