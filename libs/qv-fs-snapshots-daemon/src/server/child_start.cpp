#include "child_start.hpp"

#include <signal.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "../child_watch.hpp"
#include "operations/blocking_task.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/thread_priority.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_launch = qv_platform::child_launch;
using namespace asio::experimental::awaitable_operators;
using Started = std::expected<pid_t, child_launch::SpawnError>;

// What the start report told, up to its end.
struct ReportSeen {
  std::optional<child_launch::SpawnError> failure;
  bool timed_out = false;
};

// Reads the report to its end. Past the bound the child is killed as soon
// as its pid is known; its creating thread then returns, and the report
// ends.
asio::awaitable<ReportSeen> watch_report(asio::posix::stream_descriptor& report,
                                         std::optional<session_relay::ChildWatch>& child,
                                         ChildStartTiming timing) {
  const auto executor = co_await asio::this_coro::executor;
  ReportSeen seen;
  asio::steady_timer deadline(executor);
  deadline.expires_after(timing.exec_bound);
  const auto end_early = [&] {
    if (child)
      (void)child->send_signal(SIGKILL);
  };
  for (;;) {
    while (auto message = child_launch::read_start_message(report.native_handle())) {
      if (!*message) {
        seen.failure = std::move(*message).error();
        end_early();
        co_return seen;
      }
      if (const auto* created = std::get_if<child_launch::ChildCreated>(&**message)) {
        child.emplace(executor, created->pid);
        if (seen.timed_out)
          end_early();
      } else if (auto* failed = std::get_if<child_launch::ChildFailed>(&**message)) {
        seen.failure = std::move(failed->error);
      } else {
        co_return seen;
      }
    }
    std::error_code report_error;
    std::error_code deadline_error;
    std::error_code error;
    if (seen.timed_out) {
      co_await report.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, report_error));
      error = report_error;
    } else {
      const auto first =
          co_await (report.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::redirect_error(asio::use_awaitable, report_error)) ||
                    deadline.async_wait(asio::redirect_error(asio::use_awaitable, deadline_error)));
      // The wait that lost was cancelled: only the first one's error counts.
      error = first.index() == 0 ? report_error : deadline_error;
      if (first.index() == 1 && !error) {
        seen.timed_out = true;
        end_early();
      }
    }
    if (error) {
      // Cancelled, or the report cannot be watched: the start is abandoned.
      seen.failure = child_launch::SpawnError{error, {}};
      end_early();
      co_return seen;
    }
  }
}

// A child that will not run its program: it may be stopped, or about to
// end by itself; either way it goes now, and is reaped.
asio::awaitable<void> end_child(session_relay::ChildWatch& child) {
  (void)child.send_signal(SIGKILL);
  (void)co_await child.wait();
}

}  // namespace

asio::awaitable<Started> start_child(child_launch::ChildPlan plan,
                                     std::shared_ptr<const child_launch::PreExecHook> hook,
                                     ChildStartTiming timing,
                                     std::shared_ptr<PathLookupLanes> lanes, uid_t requester_uid) {
  auto pipe = child_launch::open_start_report();
  if (!pipe)
    co_return std::unexpected(std::move(pipe).error());
  const auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor report(executor, pipe->read_end.release());
  // Held until the creating thread has returned: a child its user holds up
  // on its way holds a place of that user's lane only.
  const PathLookupLanes::Turn turn = co_await lanes->take_turn(requester_uid);
  // The thread owns the plan: the pointers to a peer's hundred thousand
  // strings are made, the daemon's memory shared with the child, and the
  // strings freed, all there.
  std::function<Started()> create =
      [plan = std::move(plan), hook = std::move(hook),
       write_end = std::make_shared<qv_base::UniqueFd>(std::move(pipe->write_end))]() mutable {
        Started created = child_launch::start(plan, hook.get(), std::move(*write_end));
        // Only now: the child would have inherited the lower priority.
        qv_platform::give_way_to_other_threads();
        plan = child_launch::ChildPlan{};
        hook.reset();
        return created;
      };
  std::optional<session_relay::ChildWatch> child;
  auto [seen, created] = co_await (watch_report(report, child, timing) &&
                                   operations::run_blocking_task<Started>(std::move(create)));
  if (!created) {
    co_return std::unexpected(
        child_launch::SpawnError{std::make_error_code(std::errc::resource_unavailable_try_again),
                                 created.error().with_causes()});
  }
  if (!*created)
    co_return std::unexpected(std::move(*created).error());
  const pid_t pid = **created;
  if (!child)
    child.emplace(executor, pid);
  if (seen.timed_out) {
    co_await end_child(*child);
    co_return std::unexpected(child_launch::SpawnError{
        std::make_error_code(std::errc::timed_out), "the child did not start its program within " +
                                                        qv_base::seconds_text(timing.exec_bound) +
                                                        "s"});
  }
  if (seen.failure) {
    co_await end_child(*child);
    co_return std::unexpected(*std::move(seen.failure));
  }
  co_return pid;
}

}  // namespace qv_fs_snapshots_daemon::server
