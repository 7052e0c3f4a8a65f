/*
 * Reads the calling thread's signal mask and the current action of a signal, changing neither,
 * since a null new value turns both system calls into queries.
 */
#include "qv_platform/signal_state.hpp"

#include <cerrno>

namespace qv_platform {

std::expected<sigset_t, std::error_code> current_signal_mask() noexcept {
  sigset_t mask;
  sigemptyset(&mask);
  // SIG_BLOCK has no effect here, as the set is null.
  if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return mask;
}

std::expected<struct sigaction, std::error_code> current_signal_action(int signal) noexcept {
  struct sigaction action {};
  if (::sigaction(signal, nullptr, &action) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return action;
}

}  // namespace qv_platform
