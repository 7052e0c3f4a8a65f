/*
 * Ends a child and its whole process group, first with SIGTERM and then with SIGKILL, polling for
 * the exit after each. An exit counts only when the child is reaped and a probe finds the group
 * empty; that same check disarms the guard. On an error or a timeout the guard stays armed, so its
 * destructor still sends a last SIGKILL.
 */
#include "qv_fs_snapshots_daemon/supervisor_process/terminate.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {
namespace {

using qv_base::IoError;
using Clock = std::chrono::steady_clock;

IoError os_error(int code) {
  return IoError::from_os({code, std::system_category()});
}

// Sends `signal` to the group; a group that has gone meanwhile is no error.
std::expected<void, IoError> signal_group(const ProcessGroupGuard& guard, int signal) {
  if (const auto sent = guard.signal_group(signal); !sent && sent.error().code != ESRCH)
    return std::unexpected(os_error(sent.error().code));
  return {};
}

// One exit check and one probe: whether the host is reaped and its group
// empty, disarming the guard when so.
std::expected<bool, IoError> confirm_exit(qv_proc_contain::Child& child, ProcessGroupGuard& guard) {
  bool reaped = child.status().has_value();
  // Asks for the exit status only when the child has none recorded yet.
  if (!reaped) {
    const auto status = child.try_wait();
    if (!status)
      return std::unexpected(IoError::from_os(status.error()));
    reaped = status->has_value();
  }
  // Probed after the reap, because an unreaped child still counts as a member of its group.
  const auto members = process_group_has_members(guard);
  if (!members)
    return std::unexpected(members.error());
  if (*members || !reaped)
    return false;
  // Once the group is empty its id can be reused, and a later SIGKILL could hit unrelated
  // processes.
  guard.disarm();
  return true;
}

}  // namespace

std::expected<bool, IoError> process_group_has_members(const ProcessGroupGuard& guard) {
  // Signal 0 delivers nothing and only tests for members. EPERM also means yes: there are members,
  // but they may not be signalled.
  const auto probe = guard.signal_group(0);
  if (probe || probe.error().code == EPERM)
    return true;
  if (probe.error().code == ESRCH)
    return false;
  return std::unexpected(os_error(probe.error().code));
}

asio::awaitable<std::expected<bool, IoError>> wait_for_process_tree_exit(
    qv_proc_contain::Child& child, ProcessGroupGuard& guard, std::chrono::nanoseconds timeout,
    std::chrono::nanoseconds poll_interval) {
  const auto deadline = qv_base::deadline_after(timeout);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Checked before the deadline, so a zero timeout still gets one check and the last pause is
    // followed by another.
    const auto confirmed = confirm_exit(child, guard);
    if (!confirmed || *confirmed)
      co_return confirmed;
    const auto now = Clock::now();
    if (now >= deadline)
      co_return false;
    // The pause never runs past the deadline: with a 1 s timeout and a 300 ms interval, the pause
    // starting at about 900 ms is cut to 100 ms.
    timer.expires_after(std::min<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(poll_interval), deadline - now));
    std::error_code ignored;  // an aborted pause only shortens the poll
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<std::expected<void, IoError>> terminate_and_reap(qv_proc_contain::Child& child,
                                                                 ProcessGroupGuard& guard,
                                                                 TerminationBudget budget) {
  // A tree that has already gone gets no signal at all.
  const auto already = confirm_exit(child, guard);
  if (!already)
    co_return std::unexpected(already.error());
  if (*already)
    co_return std::expected<void, IoError>{};

  struct Stage {
    int signal;
    std::chrono::nanoseconds grace;
  };
  // Each stage has its own grace, so the waits can add up to term_grace plus kill_grace.
  for (const Stage stage : {Stage{SIGTERM, budget.term_grace}, Stage{SIGKILL, budget.kill_grace}}) {
    // An empty group passes here as success; the wait below must still see the child reaped.
    if (auto sent = signal_group(guard, stage.signal); !sent)
      co_return std::unexpected(sent.error());
    const auto gone =
        co_await wait_for_process_tree_exit(child, guard, stage.grace, budget.poll_interval);
    if (!gone)
      co_return std::unexpected(gone.error());
    if (*gone)
      co_return std::expected<void, IoError>{};
  }
  co_return std::unexpected(IoError(
      qv_base::IoErrorKind::TimedOut,
      "transport process group " + std::to_string(guard.pgid()) + " was not reaped within " +
          qv_base::duration_debug_text(budget.kill_grace) + " after SIGKILL"));
}

}  // namespace qv_fs_snapshots_daemon::supervisor_process
