#include "qv_proc_contain/child.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>
#include <utility>

namespace qv_proc_contain {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a child is polled for its end where no pidfd can be opened.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A descriptor that becomes readable when the process ends, or an invalid
// one (an old kernel, the descriptor limit). glibc 2.36's <sys/pidfd.h>
// cannot be included from C++, hence the raw call.
qv_base::UniqueFd open_pidfd(pid_t pid) {
  return qv_base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
}

// Waits until `pidfd` is readable or `deadline` passes; EINTR counts as a
// wake-up, since the caller checks the child again anyway.
std::expected<void, std::error_code> poll_until(int pidfd, SteadyClock::time_point deadline) {
  const auto left = std::max(deadline - SteadyClock::now(), SteadyClock::duration::zero());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{
      .tv_sec = static_cast<time_t>(seconds.count()),
      .tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - seconds).count()),
  };
  pollfd watched{.fd = pidfd, .events = POLLIN, .revents = 0};
  const bool unbounded = deadline == SteadyClock::time_point::max();
  if (::ppoll(&watched, 1, unbounded ? nullptr : &timeout, nullptr) < 0 && errno != EINTR)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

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
  int status = 0;
  const pid_t result = ::waitpid(pid_, &status, WNOHANG);
  if (result < 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  if (result == 0)
    return std::nullopt;
  status_ = status;
  return status_;
}

std::expected<int, std::error_code> Child::wait() {
  stdin_.reset();
  if (status_)
    return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(std::error_code(errno, std::system_category()));
  }
  status_ = status;
  return status;
}

std::expected<std::optional<int>, std::error_code> Child::wait_until(
    SteadyClock::time_point deadline) {
  const qv_base::UniqueFd pidfd = status_ ? qv_base::UniqueFd() : open_pidfd(pid_);
  while (true) {
    auto status = try_wait();
    if (!status || *status || SteadyClock::now() >= deadline)
      return status;
    if (pidfd.valid()) {
      if (auto polled = poll_until(pidfd.get(), deadline); !polled)
        return std::unexpected(polled.error());
    } else {
      std::this_thread::sleep_for(
          std::min<SteadyClock::duration>(kPollInterval, deadline - SteadyClock::now()));
    }
  }
}

void Child::kill_process_group() noexcept {
  if (pid_ > 1)
    ::kill(-pid_, SIGKILL);
  if (!status_)
    ::kill(pid_, SIGKILL);
}

}  // namespace qv_proc_contain
