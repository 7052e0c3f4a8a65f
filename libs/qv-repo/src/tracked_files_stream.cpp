#include "qv_repo/tracked_files_stream.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_repo::tracked_files {
namespace {

using qv_base::UniqueFd;

constexpr std::size_t kReadChunk = 8192;
// A failing tool explains itself in its last lines; more is not kept.
constexpr std::size_t kKeptStderrBytes = 65536;
constexpr int kExitPollMillis = 10;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

enum class ReadResult { Data, End, Error };

// Appends what one read() of `fd` gives to `out`.
ReadResult read_some(const UniqueFd& fd, std::string& out) {
  std::array<char, kReadChunk> chunk{};
  ssize_t count = 0;
  do {
    count = ::read(fd.get(), chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0)
    return ReadResult::Error;
  if (count == 0)
    return ReadResult::End;
  out.append(chunk.data(), static_cast<std::size_t>(count));
  return ReadResult::Data;
}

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
  // all along so that a tool writing much of it can never block.
  std::expected<void, std::error_code> pump() {
    std::array<pollfd, 2> fds{{{out().get(), POLLIN, 0}, {err().get(), POLLIN, 0}}};
    while (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR)
        return std::unexpected(last_os_error());
    }
    if (fds[1].revents != 0)
      read_stderr();
    if (fds[0].revents != 0) {
      const ReadResult result = read_some(out(), pending);
      if (result == ReadResult::Error)
        return std::unexpected(last_os_error());
      if (result == ReadResult::End)
        out().reset();
    }
    return {};
  }

  void read_stderr() {
    // A read error on standard error only loses the explanation, not files.
    if (read_some(err(), stderr_text) != ReadResult::Data)
      err().reset();
    keep_tail(stderr_text);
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
      pollfd fd{err().get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, kExitPollMillis);
      if (ready > 0) {
        read_stderr();
        continue;
      }
      // A process the tool left behind may hold standard error open; once the
      // tool itself has exited, what is already written is all there is.
      const auto exited = child.try_wait();
      if (!exited || *exited) {
        for (pollfd rest{err().get(), POLLIN, 0}; err().valid() && ::poll(&rest, 1, 0) > 0;) {
          read_stderr();
          rest.fd = err().get();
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
  ::kill(state_->child.pid(), SIGKILL);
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
