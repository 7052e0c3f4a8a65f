/*
 * Two coroutine paths share report_end, which writes a child's end both to its own log and to the
 * trace. On the relayed path, relay_and_watch awaits the relay while watch_inactivity runs beside
 * it on a strand of its own. The two meet in a shared Watch: the relay's callbacks stamp the last
 * activity, the watcher reads it and sends SIGKILL when the stamp is too old, and a posted handler
 * stops the watcher once the relay returns. On the plain path there is no watcher, so no time-out
 * applies.
 */
#include "sandbox_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>

#include "log_targets.hpp"
#include "plain_child_wait.hpp"
#include "qv_base/io_error.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_trace/trace.hpp"
#include "three_decimals.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_process = qv_platform::child_process;

std::uint64_t epoch_seconds(const qv_base::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The texts that differ between an end seen by the relay and by the plain
// waiter.
struct EndReport {
  std::string_view wait_failed_message;
  std::string_view wait_failed_operation;
  std::string_view exited_message;
  std::string_view exited_operation;
};

constexpr EndReport kRelayedEnd{"Failed waiting for child process", "sandbox_wait_error",
                                "Sandboxed child process exited", "sandbox_exit"};
constexpr EndReport kPlainEnd{
    "Failed waiting for child process (no session socket)", "sandbox_wait_error_no_socket",
    "Sandboxed child process exited (no session socket)", "sandbox_exit_no_socket"};

// A failed wait has no exit code, so that branch logs only the error and leaves out the duration.
void report_end(const StartedSandboxChild& child, const EndReport& texts,
                const std::expected<int, std::error_code>& status) {
  if (!status) {
    const std::string error = qv_base::os_error_text(status.error());
    child.log->append_stamped("failed waiting for child " + std::to_string(child.pid) + ": " +
                              error);
    QV_ERROR(log_targets::kServer, texts.wait_failed_message,
             {"operation", texts.wait_failed_operation}, {"pid", child.pid}, {"error", error});
    return;
  }
  const auto exit_code = static_cast<std::int32_t>(session_relay::exit_code_of(*status));
  // Measured on the steady clock, so setting the system time does not distort it, unlike the
  // inactivity span, which comes from wall time.
  const std::string duration = three_decimals(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count());
  child.log->append_stamped("child " + std::to_string(child.pid) + " exited with status " +
                            std::to_string(exit_code) + " after " + duration + "s");
  QV_INFO(log_targets::kServer, texts.exited_message, {"operation", texts.exited_operation},
          {"pid", child.pid}, {"exit_code", exit_code}, {"session_duration_secs", duration});
}

// Shared by the relay's callbacks and the watcher; the watcher's strand
// owns `timer` and `relay_ended`.
struct Watch {
  explicit Watch(const asio::any_io_executor& executor, std::uint64_t now)
      : strand(asio::make_strand(executor)), timer(strand), last_activity(now) {}

  // Must stay declared before `timer`: members are built in declaration order, and the timer is
  // built from the strand so that its handlers run there.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  // Atomic because the relay's callbacks store it without going through the strand, while the
  // watcher loads it on the strand.
  std::atomic<std::uint64_t> last_activity;
  bool relay_ended = false;
  qv_base::UniqueFd pidfd;  // signals after the child was reaped go nowhere
};

// Wakes once per tick, so the kill can come up to about a tick after the limit is reached. With
// timeout_secs 30 and last activity at 1000, a check at 1029 sees 29 and waits again, and one at
// 1030 sees 30 and kills. A timeout_secs of 0 is met on the first pass. Both shared pointers are
// held by value because this coroutine is detached and may outlive relay_and_watch.
asio::awaitable<void> watch_inactivity(std::shared_ptr<Watch> watch,
                                       std::shared_ptr<const StartedSandboxChild> child,
                                       SandboxWatchTiming timing) {
  while (!watch->relay_ended) {
    const std::uint64_t now = epoch_seconds(*timing.clock);
    const std::uint64_t last = watch->last_activity.load();
    // The wall clock can be set back. With last 1000 and now 990 the unsigned difference would
    // wrap to a huge number and kill an active child, so it counts as 0.
    const std::uint64_t inactive = now > last ? now - last : 0;
    if (inactive >= child->timeout_secs) {
      child->log->append_stamped(
          "TIMEOUT: child " + std::to_string(child->pid) + " exceeded inactivity timeout (" +
          std::to_string(child->timeout_secs) + " seconds), killing process");
      QV_WARN(log_targets::kServer, "Child process exceeded inactivity timeout, sending SIGKILL",
              {"operation", "sandbox_timeout"}, {"pid", child->pid},
              {"timeout_secs", child->timeout_secs}, {"inactive_duration_secs", inactive});
      // The pidfd stays bound to this one process, whereas a pid is just a number; the number
      // serves when no pidfd could be opened.
      if (watch->pidfd)
        (void)child_process::signal_through_pidfd(watch->pidfd.get(), SIGKILL);
      else
        (void)child_process::signal_pid(child->pid, SIGKILL);
      // Only the signal is sent here; relay_and_watch still unregisters the session and reports
      // the end when the relay returns.
      co_return;
    }
    watch->timer.expires_after(timing.tick);
    // Cancelling the timer completes the wait with an error. Redirecting it keeps it from being
    // thrown, and the loop condition then decides whether to go on.
    std::error_code ignored;
    co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> relay_and_watch(StartedSandboxChild started, SandboxWatchTiming timing) {
  const auto executor = co_await asio::this_coro::executor;
  // Taken out first, because `started` becomes a shared const object on the next line and nothing
  // can be moved out of that.
  session_relay::ChildIo io = std::move(started.io);
  auto child = std::make_shared<const StartedSandboxChild>(std::move(started));
  auto watch = std::make_shared<Watch>(executor, epoch_seconds(*timing.clock));
  // Opened before the relay starts, while the child is not yet reaped and its pid therefore still
  // names it.
  watch->pidfd = child_process::open_pidfd(child->pid);

  session_relay::SessionRelayRequest request{
      .session_socket = child->session_socket,
      .pid = child->pid,
      .io = std::move(io),
      .kind = session_relay::LaunchKind::sandboxed_launch,
      .connect_as = child->connect_as,
      .on_activity = [watch,
                      clock = timing.clock] { watch->last_activity.store(epoch_seconds(*clock)); },
      .on_connected =
          [watch, child, timing] {
            // Stamped afresh so that time spent connecting does not count as inactivity. The
            // watcher starts only here, so a relay that never connects has none.
            watch->last_activity.store(epoch_seconds(*timing.clock));
            asio::co_spawn(watch->strand, watch_inactivity(watch, child, timing), asio::detached);
          },
  };
  const session_relay::RelayOutcome outcome =
      co_await session_relay::relay_session(std::move(request));
  // The child is reaped: the watcher stops at its next step.
  asio::post(watch->strand, [watch] {
    // Both steps are needed: cancel cuts short a wait in progress, and the flag stops a watcher
    // whose timer has already fired and can no longer be cancelled.
    watch->relay_ended = true;
    watch->timer.cancel();
  });

  if (!outcome.connected) {
    // Without a connection there was no relayed session to report, so this line with the connect
    // error takes the place of report_end.
    child->log->append("relay connect to " + trampoline_field(child->session_socket) +
                       " failed: " + qv_base::os_error_text(outcome.connect_error));
    child->sessions->unregister(static_cast<std::uint32_t>(child->pid));
    co_return;
  }
  // Done before the report, so the session is already unregistered when the log says the child
  // exited.
  child->sessions->unregister(static_cast<std::uint32_t>(child->pid));
  report_end(*child, kRelayedEnd, outcome.wait_status);
}

asio::awaitable<void> wait_plainly(StartedSandboxChild child) {
  const pid_t pid = child.pid;
  session_relay::ChildIo io = std::move(child.io);
  ActiveSessionsHandle sessions = child.sessions;
  // Holds `child` by reference, which works because `child` lives in this coroutine's frame until
  // the wait below has finished. That is also why `sessions` is copied and only `io` is moved out.
  PlainChildEnd report = [&child](const std::expected<int, std::error_code>& status) {
    report_end(child, kPlainEnd, status);
  };
  co_await wait_for_plain_child(pid, std::move(io), std::move(sessions), std::move(report));
}

}  // namespace

// The choice rests on has_session and not on session_socket being empty: a socket path that was
// not UTF-8 leaves the string empty but still takes the relay path.
asio::awaitable<void> run_sandbox_session(StartedSandboxChild child, SandboxWatchTiming timing) {
  if (child.has_session)
    co_await relay_and_watch(std::move(child), timing);
  else
    co_await wait_plainly(std::move(child));
}

}  // namespace qv_fs_snapshots_daemon::server
