/*
 * Reads a child's two output pipes side by side and logs what arrives line by line, up to a bound
 * per stream. log_stream passes each block it reads to a StreamLog, which keeps an unfinished line
 * from one block to the next, and has it write out the last line when the pipe ends.
 */
#include "child_output_log.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <string>
#include <string_view>

#include "log_targets.hpp"
#include "qv_base/quoted.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

// One output stream: its lines logged until the bound, the rest dropped.
class StreamLog {
 public:
  StreamLog(pid_t pid, std::string_view stream, ChildOutputBounds bounds)
      : pid_(pid), stream_(stream), bounds_(bounds) {}

  void take(std::string_view bytes) {
    if (dropping_)
      return;
    for (const char byte : bytes) {
      // Tested before each byte, so output of exactly the bound brings no notice. With a bound of
      // 4, "ab", a line feed and "cd" log "ab", then "c" and the notice when "d" comes.
      if (logged_ == bounds_.logged_bytes) {
        flush();
        dropping_ = true;
        QV_INFO(log_targets::kServer,
                "Further output of a child without a session socket is not logged",
                {"operation", "child_output_limit"}, {"pid", pid_}, {"stream", stream_},
                {"logged_bytes", logged_});
        return;
      }
      // Counts line feeds and the bytes cut from long lines too, so the bound is on what is read,
      // not on what is logged.
      ++logged_;
      if (byte == '\n')
        flush();
      else if (line_.size() < bounds_.line_bytes)
        line_.push_back(byte);
    }
  }

  // A last line without its line feed.
  void finish() { flush(); }

 private:
  void flush() {
    // Blank lines leave no event, and finish() adds none after the bound, where the line was
    // already flushed.
    if (line_.empty())
      return;
    QV_INFO(log_targets::kServer, "Output of a child without a session socket",
            {"operation", "child_output"}, {"pid", pid_}, {"stream", stream_},
            {"line", qv_base::quoted(line_)});
    line_.clear();
  }

  pid_t pid_;
  // Not a copy: the text must outlive the log, as the literals passed below do.
  std::string_view stream_;
  ChildOutputBounds bounds_;
  std::size_t logged_ = 0;
  bool dropping_ = false;
  std::string line_;
};

asio::awaitable<void> log_stream(pid_t pid, qv_base::UniqueFd pipe, std::string_view stream,
                                 ChildOutputBounds bounds) {
  if (!pipe)
    co_return;
  stream_descriptor source(co_await asio::this_coro::executor, pipe.release());
  StreamLog log(pid, stream, bounds);
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    std::error_code error;
    const std::size_t count = co_await source.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // The pipe's end arrives as an error too, so any error is treated as the end and the last line
    // is still logged.
    if (error || count == 0)
      break;
    log.take(std::string_view(buffer.data(), count));
  }
  log.finish();
}

}  // namespace

asio::awaitable<void> log_child_output(pid_t pid, session_relay::PipeIo pipes,
                                       ChildOutputBounds bounds) {
  // Both are read at once, or a child filling one pipe could block while the other is awaited.
  co_await (log_stream(pid, std::move(pipes.stdout_read), "stdout", bounds) &&
            log_stream(pid, std::move(pipes.stderr_read), "stderr", bounds));
}

}  // namespace qv_fs_snapshots_daemon::server
