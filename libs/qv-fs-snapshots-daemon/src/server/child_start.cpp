#include "child_start.hpp"

#include <signal.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>
#include <system_error>
#include <utility>

#include "../child_watch.hpp"
#include "qv_base/duration_text.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_launch = qv_platform::child_launch;
using namespace asio::experimental::awaitable_operators;
using Started = std::expected<pid_t, child_launch::SpawnError>;

// A child that will not run its program: it may be stopped, or about to
// end by itself; either way it goes now, and is reaped.
asio::awaitable<void> end_child(session_relay::ChildWatch& child) {
  (void)child.send_signal(SIGKILL);
  (void)co_await child.wait();
}

}  // namespace

asio::awaitable<Started> start_child(const child_launch::ChildPlan& plan,
                                     const child_launch::PreExecHook* hook,
                                     ChildStartTiming timing) {
  auto starting = child_launch::start(plan, hook);
  if (!starting)
    co_return std::unexpected(std::move(starting).error());
  const pid_t pid = starting->pid;
  const auto executor = co_await asio::this_coro::executor;
  session_relay::ChildWatch child(executor, pid);
  asio::posix::stream_descriptor report(executor, starting->start_report.release());
  asio::steady_timer deadline(executor);
  deadline.expires_after(timing.exec_bound);
  for (;;) {
    if (auto outcome = child_launch::read_start_report(report.native_handle())) {
      if (*outcome)
        co_return pid;
      co_await end_child(child);
      co_return std::unexpected(std::move(*outcome).error());
    }
    std::error_code report_error;
    std::error_code deadline_error;
    const auto first =
        co_await (report.async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, report_error)) ||
                  deadline.async_wait(asio::redirect_error(asio::use_awaitable, deadline_error)));
    if (const std::error_code error = first.index() == 0 ? report_error : deadline_error) {
      // Cancelled, or the report cannot be watched: the start is abandoned.
      co_await end_child(child);
      co_return std::unexpected(child_launch::SpawnError{error, {}});
    }
    if (first.index() == 1) {
      co_await end_child(child);
      co_return std::unexpected(
          child_launch::SpawnError{std::make_error_code(std::errc::timed_out),
                                   "the child did not start its program within " +
                                       qv_base::seconds_text(timing.exec_bound) + "s"});
    }
  }
}

}  // namespace qv_fs_snapshots_daemon::server
