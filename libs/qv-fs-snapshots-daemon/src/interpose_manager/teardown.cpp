/*
 * Ends a session's host and removes what it left behind: the process group, the transient files
 * and the backstore. Each of the three cleanup coroutines repeats its step after a failure,
 * reporting Failed with the reason and pausing before the next try. Only the backstore cleanup may
 * also end with entries left in place. Its removal runs on a detached thread and hands its outcome
 * over through a locked State, which the coroutine polls.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/teardown.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include <functional>

#include "log_targets.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

// The state in memory changes before the write starts, so snapshot() is current even while the
// write is slow or after it failed. A failed write is logged and not returned, so callers go on as
// if it had succeeded.
asio::awaitable<void> update_status_in_lane(InterposeSupervisorState& status,
                                            std::shared_ptr<const InterposeRuntimePaths> paths,
                                            server::RequesterLane lane, InterposeHostState state,
                                            std::uint64_t pid, std::uint32_t restart_count,
                                            std::optional<std::string> last_error) {
  const InterposeSupervisorSnapshot copy =
      status.set(state, pid, restart_count, std::move(last_error));
  // The work owns what it uses: a write the requester's server never
  // answers outlives the session if the daemon stops meanwhile.
  std::function<void()> write = [paths, document = copy.to_status(*paths)] {
    paths->persist_status(document);
  };
  if (auto written = co_await server::look_up_off_loop(std::move(lane), std::move(write));
      !written) {
    QV_WARN(log_targets::kInterposeManager, "failed to persist interpose status",
            {"error", written.error().with_causes()}, {"path", paths->status_path.string()});
  }
}

// The pid is that of the host still to be ended, or 0 when the failure concerns only files.
asio::awaitable<void> InterposeCleanupStatus::report_failure(std::string message,
                                                             std::uint64_t pid) const {
  co_await update_status_in_lane(status, paths, lane, InterposeHostState::Failed, pid,
                                 restart_count, std::move(message));
}

// Has no limit on tries and does not look at the cancel token, so a shutdown waits here too until
// the group is gone. The host is held by reference and must outlive the call.
asio::awaitable<void> terminate_transport_until_done(supervisor_process::HostProcess& host,
                                                     std::string_view context,
                                                     const InterposeCleanupStatus& cleanup,
                                                     const InterposeTiming& timing) {
  for (;;) {
    const auto stopped = co_await supervisor_process::terminate_and_reap(host.child(), host.guard(),
                                                                         timing.termination);
    if (stopped)
      co_return;
    const std::string error = stopped.error().to_string();
    const std::string text = "quorvelfs-daemon process-group cleanup remains unresolved " +
                             std::string(context) + ": " + error;
    QV_WARN(log_targets::kInterposeManager, "retrying interpose transport cleanup",
            {"error", error}, {"process_group", host.guard().pgid()}, {"context", context});
    co_await cleanup.report_failure(text, static_cast<std::uint64_t>(host.pid()));
    co_await supervisor_process::pause_for(timing.cleanup_retry);
  }
}

// remove_transient_files may run again after a partly failed try, and again at the session's end,
// so it must cope with files that are already gone.
asio::awaitable<void> cleanup_transient_paths_until_done(const InterposeCleanupStatus& cleanup,
                                                         const InterposeTiming& timing) {
  using Removed = std::expected<void, qv_base::ErrorChain>;
  for (;;) {
    std::function<Removed()> remove = [paths = cleanup.paths] {
      return paths->remove_transient_files();
    };
    auto outcome = co_await server::look_up_off_loop(cleanup.lane, std::move(remove));
    // Folds two failures into one, the lookup that did not complete and the removal that went
    // wrong, so that both are reported and retried alike.
    const Removed removed =
        outcome ? *std::move(outcome) : Removed(std::unexpected(outcome.error()));
    if (removed)
      co_return;
    QV_WARN(log_targets::kInterposeManager, "retrying interpose transient-path cleanup",
            {"error", removed.error().with_causes()});
    co_await cleanup.report_failure(removed.error().with_causes(), 0);
    co_await supervisor_process::pause_for(timing.cleanup_retry);
  }
}

// Shared by the removal thread and the waiting side through a shared_ptr, so the thread can still
// finish after the waiter is gone. The outcome is empty until finish() runs, and peek() copies it
// without taking it away, so a later wait sees it again.
struct BackstoreRemoval::State {
  std::mutex mutex;
  std::optional<BackstoreRemovalOutcome> outcome;

  void finish(BackstoreRemovalOutcome ended) {
    const std::lock_guard lock(mutex);
    outcome = std::move(ended);
  }
  std::optional<BackstoreRemovalOutcome> peek() {
    const std::lock_guard lock(mutex);
    return outcome;
  }
};

// Returns at once. The State receives an outcome in each case, including when the thread cannot be
// started, so a waiter is not left polling for a removal that never ran.
BackstoreRemoval spawn_backstore_removal(std::shared_ptr<const InterposeRuntimePaths> paths) {
  using Kind = BackstoreRemovalOutcome::Kind;
  auto state = std::make_shared<BackstoreRemoval::State>();
  try {
    std::thread([state, paths = std::move(paths)] {
      // An exception that left the thread's function would end the daemon through std::terminate,
      // so it is turned into a task_failed outcome instead.
      try {
        const auto removed = paths->remove_backstore();
        if (removed)
          state->finish({.kind = Kind::removed, .error = {}});
        else
          state->finish({.kind = Kind::kept, .error = removed.error().text()});
      } catch (const std::exception& thrown) {
        state->finish({.kind = Kind::task_failed, .error = thrown.what()});
      } catch (...) {
        state->finish({.kind = Kind::task_failed, .error = "unknown exception"});
      }
    }).detach();
  } catch (const std::exception& thrown) {
    state->finish({.kind = Kind::task_failed, .error = thrown.what()});
  }
  return BackstoreRemoval(std::move(state));
}

// Polls with a timer because blocking on a condition variable would stop the thread that runs this
// coroutine. An empty result means that the removal is still running, and the caller may wait
// again.
asio::awaitable<std::optional<BackstoreRemovalOutcome>> BackstoreRemoval::wait_for(
    std::chrono::nanoseconds limit, std::chrono::nanoseconds poll) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looks before it checks the time, so an outcome that arrived during the last pause is still
    // returned, and a limit of zero gives exactly one look.
    if (auto outcome = state_->peek())
      co_return outcome;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero())
      co_return std::nullopt;
    // The last pause is cut to the time left: a limit of 250 ms with a poll of 100 ms pauses for
    // 100, 100 and 50 ms.
    co_await supervisor_process::pause_for(
        std::min(poll, std::chrono::duration_cast<std::chrono::nanoseconds>(left)));
  }
}

asio::awaitable<void> cleanup_backstore_until_done(
    std::shared_ptr<const InterposeRuntimePaths> paths, const InterposeCleanupStatus& cleanup,
    const InterposeTiming& timing) {
  using Kind = BackstoreRemovalOutcome::Kind;
  const std::string shown = paths->backstore_dir.string();
  for (;;) {
    const BackstoreRemoval removal = spawn_backstore_removal(paths);
    std::optional<BackstoreRemovalOutcome> outcome;
    // Waits on the same removal however long it takes, so two never run over one backstore at
    // once. Each backstore_wait that passes without an outcome is reported as Failed.
    for (;;) {
      outcome = co_await removal.wait_for(timing.backstore_wait, timing.termination.poll_interval);
      if (outcome)
        break;
      co_await cleanup.report_failure("interpose backstore cleanup is still pending for " + shown,
                                      0);
    }
    if (outcome->kind == Kind::removed)
      co_return;
    // What the removal left stays left however often it runs again (the
    // peer's own mount, another user's directory): it is said once, and
    // the session ends.
    if (outcome->kind == Kind::kept) {
      QV_WARN(log_targets::kInterposeManager, "leaving interpose backstore entries",
              {"error", outcome->error}, {"path", shown});
      co_return;
    }
    // Only task_failed comes this far: the removal ended without a verdict on the entries, so a
    // new try may still succeed.
    const std::string text =
        "interpose backstore cleanup task failed for " + shown + ": " + outcome->error;
    QV_WARN(log_targets::kInterposeManager, "retrying interpose backstore cleanup task",
            {"error", text}, {"path", shown});
    co_await cleanup.report_failure(text, 0);
    co_await supervisor_process::pause_for(timing.cleanup_retry);
  }
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
