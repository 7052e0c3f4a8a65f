/*
 * Holds a spawned process's pid and this process's ends of its pipes, and waits for or kills that
 * process. The wait methods share status_, set once the child is reaped and then returned by later
 * calls, because a reaped pid may be reused. wait_until repeats try_wait, blocking on a pidfd or
 * sleeping briefly in between.
 */
#include "qv_proc_contain/child.hpp"

#include <algorithm>
#include <csignal>
#include <thread>
#include <utility>

#include "qv_platform/child_process_calls.hpp"

namespace qv_proc_contain {
namespace {

namespace child_process = qv_platform::child_process;
using SteadyClock = std::chrono::steady_clock;

// How often a child is polled for its end where no pidfd can be opened.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

Child::Child(pid_t pid, qv_base::UniqueFd stdin_pipe, qv_base::UniqueFd stdout_pipe,
             qv_base::UniqueFd stderr_pipe) noexcept
    : pid_(pid),
      stdin_(std::move(stdin_pipe)),
      stdout_(std::move(stdout_pipe)),
      stderr_(std::move(stderr_pipe)) {}

void Child::close_pipes() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

std::expected<std::optional<int>, std::error_code> Child::try_wait() {
  if (status_)
    return status_;
  auto status = child_process::reap_if_ended(pid_);
  if (status && *status)
    status_ = *status;
  return status;
}

std::expected<int, std::error_code> Child::wait() {
  // Closed even if the status is already known; a child that reads its input to the end would
  // otherwise never finish.
  stdin_.reset();
  if (status_)
    return *status_;
  auto status = child_process::reap(pid_);
  if (status)
    status_ = *status;
  return status;
}

std::expected<std::optional<int>, std::error_code> Child::wait_until(
    SteadyClock::time_point deadline) {
  const qv_base::UniqueFd pidfd = status_ ? qv_base::UniqueFd() : child_process::open_pidfd(pid_);
  while (true) {
    auto status = try_wait();
    // Checked after the poll, so a deadline already past still picks up a child that has ended.
    if (!status || *status || SteadyClock::now() >= deadline)
      return status;
    if (pidfd.valid()) {
      const auto left = deadline == SteadyClock::time_point::max()
                            ? std::nullopt
                            : std::optional<std::chrono::nanoseconds>(std::max(
                                  deadline - SteadyClock::now(), SteadyClock::duration::zero()));
      if (auto polled = child_process::wait_readable(pidfd.get(), left); !polled)
        return std::unexpected(polled.error());
    } else {
      std::this_thread::sleep_for(
          std::min<SteadyClock::duration>(kPollInterval, deadline - SteadyClock::now()));
    }
  }
}

void Child::kill_process_group() noexcept {
  // For pid 1 the negated value would be -1, which signals every process the caller may signal.
  if (pid_ > 1)
    (void)child_process::signal_pid(-pid_, SIGKILL);
  // Skipped once the child is reaped, as its pid may then name another process; the group can
  // still hold descendants.
  if (!status_)
    (void)child_process::signal_pid(pid_, SIGKILL);
}

}  // namespace qv_proc_contain
