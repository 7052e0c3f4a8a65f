#include "qv_fs_snapshots_daemon/stdin_mode.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "detached_wait.hpp"
#include "log_targets.hpp"
#include "operations/blocking_task.hpp"
#include "qv_base/io_error.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_fs_snapshots_daemon/run_until_shutdown.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_trace/trace.hpp"
#include "read_exact_async_fd.hpp"
#include "server/stop_transports.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

constexpr std::string_view kSessionLabel = "stdin-session";

using asio::posix::stream_descriptor;

ModeResult failed(std::string text) {
  return std::unexpected(qv_base::ErrorChain(std::move(text)));
}

// The duplicate of the input, close-on-exec and non-blocking (a flag of the
// open file, so the original descriptor turns non-blocking too).
std::expected<stream_descriptor, std::error_code> open_input(const asio::any_io_executor& executor,
                                                             int input_fd) {
  auto duplicate = qv_platform::child_process::duplicate(input_fd);
  if (!duplicate)
    return std::unexpected(duplicate.error());
  stream_descriptor input(executor, duplicate->release());
  std::error_code error;
  input.native_non_blocking(true, error);
  if (error)
    return std::unexpected(error);  // the duplicate closes with `input`
  return input;
}

// Writes all of `bytes` with blocking writes: a closed reader is EPIPE, not
// the end of the process.
std::expected<void, qv_base::IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  if (auto written = qv_platform::child_process::write_all_without_sigpipe(fd, bytes); !written)
    return std::unexpected(qv_base::IoError::from_os(written.error()));
  return {};
}

// The reply frame, prefix then body, each written whole. Off the runtime's
// thread: a parent slow to read must not keep signals from being seen.
asio::awaitable<std::expected<void, qv_base::IoError>> write_reply(int fd, qv_ssz::Bytes body) {
  std::function<std::expected<void, qv_base::IoError>()> write_frame =
      [fd, body = std::move(body)]() -> std::expected<void, qv_base::IoError> {
    const auto prefix =
        qv_ssz::encode_frame_header(body.size(), types::kDaemonReplyFrameFormat.order);
    if (auto sent = write_all(fd, prefix); !sent)
      return sent;
    return write_all(fd, body);
  };
  auto written = co_await operations::run_blocking_task(std::move(write_frame));
  if (!written)
    co_return std::unexpected(
        qv_base::IoError(qv_base::IoErrorKind::Other, written.error().with_causes()));
  co_return *written;
}

// Owns everything it uses: it may outlive the loop that asked for it.
asio::awaitable<types::Response> dispatch(std::shared_ptr<server::DaemonState> state,
                                          types::Request request,
                                          server::ActiveSessionsHandle active_sessions) {
  // Named: g++ 12 mishandles temporaries built inside a co_await expression.
  std::string session_label(kSessionLabel);
  server::ReceivedFdGuard no_descriptors;
  const std::optional<server::PeerCredentials> no_peer;
  co_return co_await state->process_request_owned(std::move(request), std::move(session_label),
                                                  std::move(no_descriptors), no_peer,
                                                  std::move(active_sessions));
}

struct StdinLoop {
  stream_descriptor& input;
  int output_fd;
  std::shared_ptr<server::DaemonState> state;
  server::ActiveSessionsHandle active_sessions;
};

// Frames until the input ends, something fails, or the loop is cancelled
// (a signal; the result is then not looked at).
asio::awaitable<ModeResult> process_frames(StdinLoop loop) {
  std::uint32_t request_count = 0;
  for (;;) {
    std::array<std::uint8_t, qv_ssz::frame_header_size> prefix{};
    if (auto read = co_await read_exact_async_fd(loop.input, prefix); !read) {
      if (read.error().kind() != qv_base::IoErrorKind::UnexpectedEof)
        co_return failed(read.error().to_string());
      QV_DEBUG(log_targets::kDaemon, "Stdin mode processing completed",
               {"operation", "stdin_mode_complete"}, {"total_requests", request_count});
      co_return ModeResult{};
    }
    // The body grows with the bytes that arrive, so a prefix that announces
    // more than follows claims about twice what was sent, not what it names.
    const auto length = qv_ssz::decode_frame_header(prefix, types::kDaemonRequestFrameFormat);
    if (!length)
      co_return failed(qv_ssz::to_string(length.error()));
    qv_ssz::Bytes body;
    while (body.size() < *length) {
      if (auto read = co_await read_exact_async_fd(loop.input, qv_ssz::grow_body(body, *length));
          !read)
        co_return failed(read.error().to_string());
    }

    ++request_count;
    QV_DEBUG(log_targets::kDaemon, "Received binary SSZ request from stdin",
             {"operation", "stdin_request_received"}, {"request_count", request_count},
             {"bytes_len", body.size()});
    auto request = types::from_ssz_bytes<types::Request>(body);
    if (!request) {
      const std::string details = qv_ssz::to_string(request.error());
      QV_DEBUG(log_targets::kDaemon, "SSZ decode error", {"operation", "stdin_ssz_decode_error"},
               {"request_count", request_count}, {"error", details});
      co_return failed("SSZ decode error: " + details);
    }
    QV_DEBUG(log_targets::kDaemon, "Successfully parsed SSZ request",
             {"operation", "stdin_request_parsed"}, {"request_count", request_count});

    // A signal ends the loop here without cutting the request short.
    asio::awaitable<types::Response> dispatched =
        dispatch(loop.state, *std::move(request), loop.active_sessions);
    auto response = co_await await_detached(std::move(dispatched));
    if (!response)
      co_return ModeResult{};
    QV_DEBUG(log_targets::kDaemon, "Request processed by daemon state",
             {"operation", "stdin_request_processed"}, {"request_count", request_count});

    qv_ssz::Bytes encoded = types::as_ssz_bytes(*response);
    const std::size_t response_length = encoded.size();
    asio::awaitable<std::expected<void, qv_base::IoError>> writing =
        write_reply(loop.output_fd, std::move(encoded));
    auto written = co_await await_detached(std::move(writing));
    if (!written)
      co_return ModeResult{};
    if (!*written)
      co_return failed(written->error().to_string());
    QV_DEBUG(log_targets::kDaemon, "Response sent as binary SSZ",
             {"operation", "stdin_response_sent"}, {"request_count", request_count},
             {"response_bytes_len", response_length});
  }
}

}  // namespace

asio::awaitable<ModeResult> run_stdin_mode(std::shared_ptr<server::DaemonState> state,
                                           ShutdownSignals& signals, StdinModeOptions options) {
  QV_DEBUG(log_targets::kDaemon, "Initializing stdin mode for SSZ command processing",
           {"operation", "stdin_mode_init"});
  QV_DEBUG(log_targets::kDaemon, "Stdin reader initialized and ready for input",
           {"operation", "stdin_reader_ready"});
  const server::ActiveSessionsHandle active_sessions =
      options.active_sessions
          ? options.active_sessions
          : server::ActiveSessions::create({.host = state->options().runner.host_handle()});
  auto input = open_input(co_await asio::this_coro::executor, options.input_fd);
  if (!input)
    co_return failed(qv_base::os_error_text(input.error()));

  StdinLoop loop{.input = *input,
                 .output_fd = options.output_fd,
                 .state = state,
                 .active_sessions = active_sessions};
  asio::awaitable<ModeResult> processing = process_frames(std::move(loop));
  ShutdownOutcome outcome = co_await run_until_shutdown(std::move(processing), signals);
  ModeResult processed;
  std::optional<ShutdownSignal> signal;
  if (auto* completed = std::get_if<WorkCompleted>(&outcome))
    processed = std::move(completed->result);
  else
    signal = std::get<ShutdownRequested>(outcome).signal;

  // The signal sets stay with their owner for the rest of the process, so
  // a second signal during this sequence is taken and has no effect.
  state->begin_shutdown();
  ModeResult sessions_stopped = co_await active_sessions->shutdown(options.session_grace);
  ModeResult transports_stopped =
      co_await server::stop_quorvelfs_transports(*state, options.stop_transports);
  ModeResult cleaned =
      combine_primary_and_cleanup("stdin active-session and QuorvelFS transport cleanup",
                                  std::move(sessions_stopped), std::move(transports_stopped));
  if (signal && cleaned) {
    QV_DEBUG(log_targets::kDaemon, "Graceful stdin-mode shutdown completed",
             {"operation", "shutdown_completed"}, {"signal", signal_name(*signal)});
  }
  co_return combine_primary_and_cleanup("stdin daemon shutdown", std::move(processed),
                                        std::move(cleaned));
}

}  // namespace qv_fs_snapshots_daemon
