#pragma once
// The orderly stop of one file-system host together with everything it
// started: SIGTERM to the host's whole process group, a grace period, SIGKILL,
// another grace, and success only once the group is empty and the host
// itself reaped.
//
//   auto stopped = co_await terminate_and_reap(child, guard, TerminationBudget{});
//   if (!stopped) ...   // the guard stays armed; retry, or drop it to SIGKILL
//
// The group is probed with signal 0: delivered or refused with EPERM means it
// still has members, ESRCH means it has none. A group that is empty while the
// host is not yet reaped counts as alive until the exit check collects it.
// Waits poll on the executor's timers, never block the thread, and cut the
// last pause to the time left.

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>

#include "qv_base/io_error.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"
#include "qv_proc_contain/child.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {

// How long a stop may take; the defaults are what both host managers use.
struct TerminationBudget {
  std::chrono::nanoseconds term_grace = std::chrono::seconds(5);
  std::chrono::nanoseconds kill_grace = std::chrono::seconds(1);
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(50);
};

// Whether the group led by the guard still has members.
[[nodiscard]] std::expected<bool, qv_base::IoError> process_group_has_members(
    const ProcessGroupGuard& guard);

// Polls until the group is empty and the host reaped (true, the guard
// disarmed) or `timeout` has passed (false). A zero timeout still checks
// once. The exit check's and the probe's errors are returned.
[[nodiscard]] asio::awaitable<std::expected<bool, qv_base::IoError>> wait_for_process_tree_exit(
    qv_proc_contain::Child& child, ProcessGroupGuard& guard, std::chrono::nanoseconds timeout,
    std::chrono::nanoseconds poll_interval);

// Stops the host's group: nothing is sent when it has already gone, SIGTERM
// and then SIGKILL otherwise. Fails with the first operating-system error
// (SIGTERM refused with EPERM: no SIGKILL is tried), or TimedOut "transport
// process group {} was not reaped within {kill_grace} after SIGKILL". After
// a failure the guard is still armed.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::IoError>> terminate_and_reap(
    qv_proc_contain::Child& child, ProcessGroupGuard& guard, TerminationBudget budget);

}  // namespace qv_fs_snapshots_daemon::supervisor_process
