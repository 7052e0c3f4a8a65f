#include "qv_repo/tracked_files_stream.hpp"

#include <sys/wait.h>

#include <array>
#include <csignal>
#include <utility>

#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_contain/output_pump.hpp"

namespace qv_repo::tracked_files {
namespace {

using qv_base::UniqueFd;

// A failing tool explains itself in its last lines; more is not kept.
constexpr std::size_t kKeptStderrBytes = 65536;
constexpr int kExitPollMillis = 10;

void keep_tail(std::string& text) {
  if (text.size() > kKeptStderrBytes)
    text.erase(0, text.size() - kKeptStderrBytes);
}

}  // namespace

struct TrackedFilesStream::State {
  qv_proc_contain::Child child;
  std::string command;
  std::chrono::nanoseconds exit_limit;
  std::string pending;  // standard output not yet split into lines
  std::string stderr_text;
  bool finished = false;

  UniqueFd& out() { return child.stdout_pipe(); }
  UniqueFd& err() { return child.stderr_pipe(); }

  // Waits until either stream has something and reads it; stderr is read
  // all along so that a tool writing much of it can never block. A read
  // error on standard error only loses the explanation, not files.
  std::expected<void, std::error_code> pump() {
    std::array pipes{qv_proc_contain::OutputPipe{&out(), &pending},
                     qv_proc_contain::OutputPipe{&err(), &stderr_text}};
    const auto pumped = qv_proc_contain::pump_ready_pipes(pipes, qv_proc_contain::kWaitForever);
    keep_tail(stderr_text);
    if (!pumped)
      return std::unexpected(pumped.error());
    if (pipes[0].read_error)
      return std::unexpected(*pipes[0].read_error);
    return {};
  }

  // Reads what standard error has within `timeout_ms`: whether it had
  // anything (its end included).
  bool read_stderr(int timeout_ms) {
    std::array pipes{qv_proc_contain::OutputPipe{&err(), &stderr_text}};
    const auto pumped = qv_proc_contain::pump_ready_pipes(pipes, timeout_ms);
    keep_tail(stderr_text);
    return pumped.value_or(0) > 0;
  }

  // The next complete line of output (the last one may lack its line feed).
  std::optional<std::string> take_line() {
    const std::size_t feed = pending.find('\n');
    if (feed == std::string::npos && (out().valid() || pending.empty()))
      return std::nullopt;
    const std::size_t length = feed == std::string::npos ? pending.size() : feed + 1;
    std::string line = pending.substr(0, length);
    pending.erase(0, length);
    return line;
  }

  // After the end of standard output: collects the rest of standard error
  // while the tool exits, then judges its status. Past `exit_limit` the tool
  // is still running and the caller kills it.
  std::expected<std::optional<std::string>, VcsError> finish() {
    finished = true;
    const auto deadline = qv_base::deadline_after(exit_limit);
    while (err().valid() && std::chrono::steady_clock::now() < deadline) {
      if (read_stderr(kExitPollMillis))
        continue;
      // A process the tool left behind may hold standard error open; once the
      // tool itself has exited, what is already written is all there is.
      const auto exited = child.try_wait();
      if (!exited || *exited) {
        while (err().valid() && read_stderr(0)) {
        }
        err().reset();
      }
    }
    const auto exited = child.wait_until(deadline);
    if (!exited) {
      return std::unexpected(VcsError::CommandFailed{"tracked files command", -1,
                                                     "Wait error: " + exited.error().message()});
    }
    if (!*exited) {
      return std::unexpected(
          VcsError::CommandFailed{command, -1,
                                  "did not exit within " + qv_base::seconds_text(exit_limit) +
                                      "s after its output ended and was killed"});
    }
    const int status = **exited;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      return std::nullopt;
    const std::string stderr_decoded = qv_base::utf8_lossy(stderr_text);
    const std::string_view explanation = qv_base::trim_unicode(stderr_decoded);
    return std::unexpected(VcsError::CommandFailed{
        command, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
        explanation.empty() ? qv_base::exit_status_text(status) : std::string(explanation)});
  }
};

TrackedFilesStream::TrackedFilesStream(qv_proc_contain::Child child, std::string command,
                                       std::chrono::nanoseconds exit_limit)
    : state_(std::make_unique<State>(
          State{std::move(child), std::move(command), exit_limit, {}, {}, false})) {}

TrackedFilesStream::TrackedFilesStream(TrackedFilesStream&&) noexcept = default;

TrackedFilesStream& TrackedFilesStream::operator=(TrackedFilesStream&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

TrackedFilesStream::~TrackedFilesStream() {
  stop();
}

void TrackedFilesStream::stop() noexcept {
  if (!state_ || state_->child.status())
    return;
  // The tool's output is no longer wanted; it must not linger, nor stay a
  // zombie.
  (void)qv_platform::posix_host_calls()->kill(state_->child.pid(), SIGKILL);
  state_->child.close_pipes();
  (void)state_->child.wait();
  state_->finished = true;
}

std::expected<std::optional<std::string>, VcsError> TrackedFilesStream::next() {
  if (!state_ || state_->finished)
    return std::nullopt;
  State& state = *state_;
  while (true) {
    if (auto line = state.take_line()) {
      if (!qv_base::is_valid_utf8(*line)) {
        stop();
        return std::unexpected(VcsError::Io{std::make_error_code(std::errc::illegal_byte_sequence),
                                            "stream did not contain valid UTF-8"});
      }
      const std::string_view path = qv_base::trim_unicode(*line);
      if (path.empty())
        continue;
      return std::string(path);
    }
    if (!state.out().valid()) {
      auto finished = state.finish();
      stop();  // kills and reaps a tool that outlived its exit limit
      return finished;
    }
    if (auto pumped = state.pump(); !pumped) {
      stop();
      return std::unexpected(VcsError::io(pumped.error()));
    }
  }
}

}  // namespace qv_repo::tracked_files
