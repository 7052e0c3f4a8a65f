#include "qv_fs_snapshots_daemon/session_relay.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <csignal>
#include <optional>
#include <string_view>
#include <utility>

#include "child_watch.hpp"
#include "log_targets.hpp"
#include "qv_ipc/async_mutex.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_task_manager_wire/task_manager_wire_io.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::session_relay {
namespace {

namespace child_process = qv_platform::child_process;

using asio::local::stream_protocol;
using asio::posix::stream_descriptor;
using qv_core::task_manager_wire::CommandChunkPayload;
using qv_core::task_manager_wire::TaskManagerMessage;
using qv_ipc::AsyncMutex;
using namespace asio::experimental::awaitable_operators;

// Largest read forwarded as one output message.
constexpr std::size_t kOutputChunkSize = 4096;

struct LaunchKindTraits {
  std::string_view connect_failed_message;
  std::string_view connect_failed_operation;
  bool kill_on_output_write_failure;
};

// Indexed by LaunchKind.
constexpr std::array kLaunchKinds{
    LaunchKindTraits{"Failed to connect to session socket, killing child process",
                     "relay_socket_connect_failed", true},
    LaunchKindTraits{"Failed to connect to session socket; killing elevated child",
                     "run_elevated_relay_connect_failed", false},
};

const LaunchKindTraits& traits_of(LaunchKind kind) {
  return kLaunchKinds.at(static_cast<std::size_t>(kind));
}

// Where an output reader reads from.
enum class OutputSource : std::uint8_t { standard_output, standard_error, pseudo_terminal };

struct OutputSourceTraits {
  std::string_view write_failed_message;
  std::string_view write_failed_operation;
};

// Indexed by OutputSource.
constexpr std::array kOutputSources{
    OutputSourceTraits{"Stdout relay socket write failed, killing child",
                       "stdout_relay_socket_write_failed"},
    OutputSourceTraits{"Stderr relay socket write failed, killing child",
                       "stderr_relay_socket_write_failed"},
    OutputSourceTraits{"PTY relay socket write failed, killing child",
                       "pty_relay_socket_write_failed"},
};

TaskManagerMessage output_message(OutputSource source, std::span<const std::uint8_t> bytes) {
  qv_ssz::Bytes data(bytes.begin(), bytes.end());
  switch (source) {
    case OutputSource::standard_output:
    case OutputSource::standard_error:
      return {TaskManagerMessage::CommandChunk{CommandChunkPayload{
          .text_a = {},
          .stream = static_cast<std::uint8_t>(source == OutputSource::standard_error ? 1 : 0),
          .data = std::move(data)}}};
    case OutputSource::pseudo_terminal:
      return {TaskManagerMessage::PtyOutput{std::move(data)}};
  }
  std::unreachable();
}

// Connects with another user's rights through a helper that runs as that
// user: that user may stop it, so its answer is awaited on the executor, for
// at most `limit`, and a helper still silent then is killed and reaped.
asio::awaitable<std::expected<qv_base::UniqueFd, std::error_code>> connect_through_helper(
    const std::string& path, const qv_platform::ConnectIdentity& identity,
    std::chrono::steady_clock::duration limit) {
  auto started = qv_platform::start_connect_unix_as(path, identity);
  if (!started)
    co_return std::unexpected(started.error());
  const auto executor = co_await asio::this_coro::executor;
  ChildWatch helper(executor, started->release_pid());
  stream_descriptor channel(executor, started->take_channel().release());
  asio::steady_timer deadline(executor, limit);
  std::error_code ignored;
  const auto first =
      co_await (channel.async_wait(stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ignored)) ||
                deadline.async_wait(asio::redirect_error(asio::use_awaitable, ignored)));
  std::expected<qv_base::UniqueFd, std::error_code> connected =
      std::unexpected(std::make_error_code(std::errc::timed_out));
  if (first.index() == 0)
    connected = qv_platform::take_connect_answer(channel.native_handle());
  // Answered or not, the helper has nothing more to do; one stopped after
  // its answer is ended as well.
  helper.send_signal(SIGKILL);
  (void)co_await helper.wait();
  co_return connected;
}

asio::awaitable<std::error_code> connect(
    stream_protocol::socket& socket, const std::string& path,
    const std::optional<qv_platform::ConnectIdentity>& connect_as,
    std::chrono::steady_clock::duration limit) {
  // asio throws for a path that does not fit a socket address; it is an
  // unusable socket path like any other.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    co_return std::make_error_code(std::errc::filename_too_long);
  }
  if (connect_as) {
    auto connected = co_await connect_through_helper(path, *connect_as, limit);
    if (!connected)
      co_return connected.error();
    std::error_code error;
    socket.assign(stream_protocol(), connected->get(), error);
    if (!error)
      (void)connected->release();  // the socket owns it now
    co_return error;
  }
  std::error_code error;
  co_await socket.async_connect(stream_protocol::endpoint(path),
                                asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

std::optional<stream_descriptor> adopt(const asio::any_io_executor& executor,
                                       qv_base::UniqueFd fd) {
  if (!fd) {
    return std::nullopt;
  }
  stream_descriptor descriptor(executor, fd.release());
  // Input is written with plain write(2) calls, which must not block the
  // executor when the child is slow to read.
  std::error_code ignored;
  descriptor.non_blocking(true, ignored);
  return descriptor;
}

// One connected session: the tasks that share the socket and the child.
class Session {
 public:
  Session(const asio::any_io_executor& executor, stream_protocol::socket socket, ChildWatch& child,
          SessionRelayRequest& request)
      : socket_(std::move(socket)),
        write_lock_(executor),
        child_(child),
        kind_(request.kind),
        on_activity_(std::move(request.on_activity)) {
    if (auto* terminal = std::get_if<PseudoTerminalIo>(&request.io)) {
      terminal_ = adopt(executor, std::move(terminal->master));
    } else {
      auto& pipes = std::get<PipeIo>(request.io);
      stdin_ = adopt(executor, std::move(pipes.stdin_write));
      stdout_ = adopt(executor, std::move(pipes.stdout_read));
      stderr_ = adopt(executor, std::move(pipes.stderr_read));
    }
  }

  // Runs until the exit message was sent and the input side has stopped.
  asio::awaitable<std::expected<int, std::error_code>> run() {
    co_return co_await (report_exit() && relay_input());
  }

 private:
  void note_activity() const {
    if (on_activity_) {
      on_activity_();
    }
  }

  // Output ---------------------------------------------------------------

  asio::awaitable<void> relay_all_output() {
    if (terminal_) {
      co_await relay_output(*terminal_, OutputSource::pseudo_terminal);
    } else if (stdout_ && stderr_) {
      co_await (relay_output(*stdout_, OutputSource::standard_output) &&
                relay_output(*stderr_, OutputSource::standard_error));
    } else if (stdout_) {
      co_await relay_output(*stdout_, OutputSource::standard_output);
    } else if (stderr_) {
      co_await relay_output(*stderr_, OutputSource::standard_error);
    }
  }

  asio::awaitable<void> relay_output(stream_descriptor& source, OutputSource kind) {
    co_await forward_output(source, kind);
    // A pipe nobody reads any more is closed, so that a child still writing
    // to it fails instead of blocking for ever on a full pipe and never
    // exiting. The terminal stays open for input and size changes.
    if (kind != OutputSource::pseudo_terminal) {
      std::error_code ignored;
      source.close(ignored);
    }
  }

  // Forwards reads until the end of the stream, a read error (a terminal
  // whose last slave closed reads as EIO) or a failed write.
  asio::awaitable<void> forward_output(stream_descriptor& source, OutputSource kind) {
    std::array<std::uint8_t, kOutputChunkSize> buffer{};
    for (;;) {
      std::error_code read_error;
      const std::size_t count = co_await source.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, read_error));
      if (read_error || count == 0) {
        co_return;
      }
      note_activity();
      const TaskManagerMessage message = output_message(kind, std::span(buffer).first(count));
      std::expected<void, qv_core::task_manager_wire::FrameIoError> written;
      {
        const auto guard = co_await write_lock_.lock();
        written = co_await qv_core::task_manager_wire::write_to(message, socket_);
      }
      if (!written) {
        if (traits_of(kind_).kill_on_output_write_failure) {
          const auto& source_traits = kOutputSources.at(static_cast<std::size_t>(kind));
          QV_WARN(log_targets::kServer, source_traits.write_failed_message,
                  {"operation", source_traits.write_failed_operation},
                  {"pid", static_cast<std::int64_t>(child_.pid())});
          child_.send_signal(SIGKILL);
        }
        co_return;
      }
    }
  }

  // Exit -----------------------------------------------------------------

  asio::awaitable<std::expected<int, std::error_code>> report_exit() {
    auto status = co_await (child_.wait() && relay_all_output());
    stop_input();
    if (status) {
      // Built whole, so the exit code goes out as one write of one frame.
      const auto frame = TaskManagerMessage{TaskManagerMessage::ExitCode{exit_code_of(*status)}}
                             .to_length_prefixed_bytes();
      const auto guard = co_await write_lock_.lock();
      std::error_code ignored;
      co_await asio::async_write(socket_, asio::buffer(frame),
                                 asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Nothing follows the exit message: the session sees the end of the stream.
    std::error_code ignored;
    socket_.shutdown(stream_protocol::socket::shutdown_send, ignored);
    co_return status;
  }

  // Input ----------------------------------------------------------------

  // Once the child is reaped, input has nowhere to go: the reading loop stops
  // at its next step and whatever it waits on is cancelled.
  void stop_input() {
    child_reaped_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
    if (stdin_) {
      stdin_->cancel(ignored);
    }
    if (terminal_) {
      terminal_->cancel(ignored);
    }
  }

  // The single reader of the socket. A failed read, a frame that does not
  // decode or the end of the stream ends it; output and the exit wait go on.
  asio::awaitable<void> relay_input() {
    while (!child_reaped_) {
      auto message = co_await qv_core::task_manager_wire::read_from(socket_);
      if (!message || child_reaped_) {
        break;
      }
      co_await apply(*message);
    }
    // The child sees the end of its input once the session can send no more.
    stdin_.reset();
  }

  asio::awaitable<void> apply(const TaskManagerMessage& message) {
    if (const auto* input = std::get_if<TaskManagerMessage::Input>(&message.value)) {
      note_activity();
      if (auto* target = terminal_ ? &*terminal_ : stdin_ ? &*stdin_ : nullptr) {
        co_await write_input(*target, input->value);
      }
    } else if (const auto* resize = std::get_if<TaskManagerMessage::Resize>(&message.value)) {
      if (terminal_) {
        // A terminal that refuses a size keeps its old one; the session goes on.
        (void)child_process::set_terminal_size(
            terminal_->native_handle(),
            {.rows = resize->value.rows, .columns = resize->value.columns});
      }
    } else if (const auto* signal = std::get_if<TaskManagerMessage::Signal>(&message.value)) {
      note_activity();
      child_.send_signal(static_cast<int>(signal->value));
    }
  }

  // Writes all of `bytes`; a failed write drops the rest. A terminal needs no
  // flush: nothing is buffered on this side.
  asio::awaitable<void> write_input(stream_descriptor& target,
                                    std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !child_reaped_) {
      const auto written = child_process::write_some_without_sigpipe(target.native_handle(), bytes);
      if (written) {
        bytes = bytes.subspan(*written);
        continue;
      }
      if (written.error() != std::errc::resource_unavailable_try_again) {
        co_return;
      }
      std::error_code wait_error;
      co_await target.async_wait(stream_descriptor::wait_write,
                                 asio::redirect_error(asio::use_awaitable, wait_error));
      if (wait_error) {
        co_return;
      }
    }
  }

  stream_protocol::socket socket_;
  AsyncMutex write_lock_;
  ChildWatch& child_;
  LaunchKind kind_;
  std::function<void()> on_activity_;
  std::optional<stream_descriptor> terminal_;
  std::optional<stream_descriptor> stdin_;
  std::optional<stream_descriptor> stdout_;
  std::optional<stream_descriptor> stderr_;
  bool child_reaped_ = false;
};

asio::awaitable<RelayOutcome> relay_on_strand(SessionRelayRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  ChildWatch child(executor, request.pid);
  stream_protocol::socket socket(executor);
  if (const std::error_code error = co_await connect(socket, request.session_socket,
                                                     request.connect_as, request.connect_limit)) {
    const auto& kind = traits_of(request.kind);
    QV_WARN(log_targets::kServer, kind.connect_failed_message,
            {"operation", kind.connect_failed_operation},
            {"pid", static_cast<std::int64_t>(request.pid)},
            {"session_path", request.session_socket}, {"error", error.message()});
    child.send_signal(SIGKILL);
    co_return RelayOutcome{
        .connected = false, .connect_error = error, .wait_status = co_await child.wait()};
  }
  if (request.on_connected) {
    request.on_connected();
  }
  Session session(executor, std::move(socket), child, request);
  co_return RelayOutcome{.connected = true, .wait_status = co_await session.run()};
}

}  // namespace

std::uint32_t exit_code_of(int wait_status) {
  return WIFEXITED(wait_status) ? static_cast<std::uint32_t>(WEXITSTATUS(wait_status))
                                : kExitCodeAfterSignal;
}

asio::awaitable<RelayOutcome> relay_session(SessionRelayRequest request) {
  // The relay's tasks share the socket, the child and the lock without
  // further synchronisation: on a strand they never run at the same time,
  // whatever threads run the caller's executor.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(std::move(strand), relay_on_strand(std::move(request)),
                                    asio::use_awaitable);
}

}  // namespace qv_fs_snapshots_daemon::session_relay
