#include "qv_proc_contain/child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <utility>

namespace qv_proc_contain {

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

}  // namespace qv_proc_contain
