#pragma once
// Reads one pipe to its end on a detached thread and hands everything it read
// to the caller as a single message, so that a caller can collect a child's
// standard output and standard error at once without either pipe filling up
// and blocking the child.
//
//   auto out = start_pipe_reader(std::move(child.stdout_pipe()), "bounded-output-reader");
//   auto message = out->receive_until(deadline);  // bytes, or why none came
//
// The reader owns its pipe end and closes it when it finishes. Nobody joins
// it: a pipe that a stray process keeps open keeps the reader alive, but never
// the caller, who stops listening at its deadline. A message sent after the
// receiver has gone is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qv_base/unique_fd.hpp"

namespace qv_proc_contain {

// What a reader sends: the bytes up to the end of the pipe, or the error of
// the read that failed (and then no bytes). A reader that keeps at most N
// bytes sends the first N - N/2 and the last N/2 of a longer stream, back to
// back, and counts the bytes it left out between them.
struct PipeOutput {
  std::string bytes;
  std::uint64_t dropped_bytes = 0;
  std::optional<std::error_code> read_error;
};

// For a reader that keeps everything it reads.
inline constexpr std::size_t kKeepAllBytes = std::numeric_limits<std::size_t>::max();

// Why a receiver got no message.
enum class PipeReceiveFailure {
  TimedOut,      // the deadline came first; the reader may still send later
  Disconnected,  // the reader ended without sending, or its message was taken
};

namespace detail {
struct PipeChannel;
}

// The caller's end of one reader's single-message channel.
class PipeReceiver {
 public:
  explicit PipeReceiver(std::shared_ptr<detail::PipeChannel> channel) noexcept;
  PipeReceiver(PipeReceiver&&) noexcept = default;
  PipeReceiver& operator=(PipeReceiver&&) noexcept;
  PipeReceiver(const PipeReceiver&) = delete;
  PipeReceiver& operator=(const PipeReceiver&) = delete;
  // Stops listening: a message arriving later is dropped at once.
  ~PipeReceiver();

  // Waits for the message until `deadline`; time_point::max() waits as long
  // as it takes. The message can be taken once.
  [[nodiscard]] std::expected<PipeOutput, PipeReceiveFailure> receive_until(
      std::chrono::steady_clock::time_point deadline);

 private:
  void close() noexcept;

  std::shared_ptr<detail::PipeChannel> channel_;
};

// Starts the reader of `pipe`. `thread_name` names the thread for debuggers
// (Linux keeps 15 bytes of it); empty leaves it unnamed. The reader holds at
// most about twice `keep_at_most` bytes at any time, however much the pipe
// carries. Fails with the error of the thread's start, and then `pipe` is
// closed.
[[nodiscard]] std::expected<PipeReceiver, std::error_code> start_pipe_reader(
    qv_base::UniqueFd pipe, std::string_view thread_name = {},
    std::size_t keep_at_most = kKeepAllBytes);

}  // namespace qv_proc_contain
