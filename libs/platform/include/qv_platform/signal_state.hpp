#pragma once
// Reading, never changing, how this process treats signals: the blocked set
// of the calling thread and the disposition of one signal.

#include <signal.h>

#include <expected>
#include <system_error>

namespace qv_platform {

// The calling thread's signal mask (sigprocmask with no new set).
[[nodiscard]] std::expected<sigset_t, std::error_code> current_signal_mask() noexcept;

// What the process does on `signal` (sigaction with no new action); EINVAL
// for a number the host does not know.
[[nodiscard]] std::expected<struct sigaction, std::error_code> current_signal_action(
    int signal) noexcept;

}  // namespace qv_platform
