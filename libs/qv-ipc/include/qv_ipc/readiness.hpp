#pragma once
// The readiness channel between a starter and the daemon it starts: a pipe
// whose write end the daemon inherits across exec and whose number it learns
// from a token (the decimal descriptor number, put in its environment). The
// daemon writes one byte when it is ready to serve; the starter waits on the
// read end with a time-out instead of polling for files.
//
//   auto channel = ReadinessChannel::create();          // before the start
//   command.env("QV_DAEMON_READY_TOKEN", channel->token());
//   ... start the child ...
//   ReadinessWaiter waiter = std::move(*channel).into_waiter();
//   auto ready = waiter.wait(250ms);   // on a thread that may block
//
// The parent must close its copy of the write end after the start, or end of
// file can never be seen (into_waiter does). Any other child started while
// the channel exists inherits a copy too; that only delays end of file until
// that child closes it, and never signals readiness falsely.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include <qv_base/unique_fd.hpp>

namespace qv_ipc::readiness {

struct ReadinessError {
  enum class Kind : std::uint8_t {
    Closed,    // every write end closed before a byte came: the daemon gave up or exited
    TimedOut,  // no byte and no close within the time-out
    Io,        // the poll or read failed; see `io_error`
  };

  Kind kind = Kind::Io;
  std::error_code io_error;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const ReadinessError&, const ReadinessError&) = default;
};

// Owns the read end after the daemon was started.
class ReadinessWaiter {
 public:
  explicit ReadinessWaiter(qv_base::UniqueFd read_end) noexcept : read_end_(std::move(read_end)) {}

  // Blocks until one byte arrives (success, whatever its value; nothing past
  // it is read), every write end is closed (Closed) or `timeout`, rounded
  // down to whole milliseconds, has passed (TimedOut). A zero time-out looks
  // once without waiting. Interrupted calls are repeated with the time left.
  // The waiter can be waited on again after a failure.
  [[nodiscard]] std::expected<void, ReadinessError> wait(std::chrono::nanoseconds timeout) const;

  [[nodiscard]] int read_fd() const noexcept { return read_end_.get(); }

 private:
  qv_base::UniqueFd read_end_;
};

class ReadinessChannel {
 public:
  // A new pipe: the read end closed on exec, the write end inherited.
  [[nodiscard]] static std::expected<ReadinessChannel, std::error_code> create();

  // The write end's descriptor number in decimal ("12").
  [[nodiscard]] const std::string& token() const noexcept { return token_; }
  [[nodiscard]] int read_fd() const noexcept { return read_end_.get(); }
  [[nodiscard]] int write_fd() const noexcept { return write_end_.get(); }

  // After the child has started: closes this process's write end and keeps
  // the read end for waiting. (Dropping the channel instead closes both.)
  [[nodiscard]] ReadinessWaiter into_waiter() &&;

 private:
  ReadinessChannel(qv_base::UniqueFd read_end, qv_base::UniqueFd write_end);

  std::string token_;
  qv_base::UniqueFd read_end_;
  qv_base::UniqueFd write_end_;
};

}  // namespace qv_ipc::readiness
