#pragma once
// Reading a child's output pipes on the caller's own thread, a piece at a
// time as each becomes readable, so a child that fills one pipe while the
// other is being drained can never block for good.
//
//   std::array pipes{OutputPipe{&child.stdout_pipe(), &out}, OutputPipe{&child.stderr_pipe(),
//   &err}}; while (child.stdout_pipe() || child.stderr_pipe())
//     if (!pump_ready_pipes(pipes, kWaitForever)) break;

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "qv_base/unique_fd.hpp"

namespace qv_proc_contain {

// One pipe end and where its bytes go.
struct OutputPipe {
  // Closed here once it reaches its end or a read of it fails; a pipe that
  // is already closed is skipped.
  qv_base::UniqueFd* pipe = nullptr;
  std::string* bytes = nullptr;  // what is read is appended here
  // The error of the read that failed, when one did.
  std::optional<std::error_code> read_error = {};
};

// The time-out meaning "wait until a pipe is readable".
inline constexpr int kWaitForever = -1;

// Waits up to `timeout_ms` until one of the open `pipes` is readable (its
// end counts), then reads once from each readable one: the count of pipes
// read, 0 when the time ran out. Fails with the error of the wait.
[[nodiscard]] std::expected<std::size_t, std::error_code> pump_ready_pipes(
    std::span<OutputPipe> pipes, int timeout_ms);

}  // namespace qv_proc_contain
