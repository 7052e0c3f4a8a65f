#include "qv_fs_snapshots_daemon/session_relay.hpp"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_proc_contain/command.hpp"
#include "qv_task_manager_wire/task_manager_wire_io.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "session_peer.hpp"

namespace qv_fs_snapshots_daemon::session_relay {
namespace {

using asio::local::stream_protocol;
using qv_core::task_manager_wire::CommandChunkPayload;
using qv_core::task_manager_wire::TaskManagerMessage;
using qv_core::task_manager_wire::TerminalSize;
using qv_ssz::Bytes;
using session_peer::chunks_of_stream;
using session_peer::decode_frames;
using session_peer::send_each;
using session_peer::sending;
using session_peer::SessionScript;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Long enough for a loaded CI machine, short enough that a hang fails fast.
constexpr std::chrono::seconds kRelayDeadline{20};

Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

struct StartedChild {
  pid_t pid;
  ChildIo io;
};

// `/bin/sh -c script` with piped output, and piped input when asked.
StartedChild start_on_pipes(const std::string& script, bool piped_stdin = false) {
  using qv_proc_contain::Stdio;
  qv_proc_contain::Command command("/bin/sh");
  command.arg("-c").arg(script).set_stdin(piped_stdin ? Stdio::Piped : Stdio::Null);
  command.set_stdout(Stdio::Piped).set_stderr(Stdio::Piped);
  auto child = command.spawn();
  if (!child) {
    throw std::system_error(child.error(), "spawn /bin/sh");
  }
  return {child->pid(), PipeIo{std::move(child->stdin_pipe()), std::move(child->stdout_pipe()),
                               std::move(child->stderr_pipe())}};
}

// `/bin/sh -c script` on a new pseudo-terminal; this process keeps only the
// master.
StartedChild start_on_pty(const std::string& script) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    throw std::system_error(errno, std::system_category(), "forkpty");
  }
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return {pid, PseudoTerminalIo{qv_base::UniqueFd(master)}};
}

TaskManagerMessage exit_message(std::uint32_t code) {
  return {TaskManagerMessage::ExitCode{code}};
}

asio::awaitable<void> write_raw(stream_protocol::socket& socket, Bytes bytes) {
  std::error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, error));
  EXPECT_FALSE(error);
}

// A session that sends `bytes` as they are as soon as it is connected.
SessionScript sending_raw(Bytes bytes) {
  return [bytes](stream_protocol::socket& socket, std::vector<TaskManagerMessage>&) {
    return write_raw(socket, bytes);
  };
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
}

// A session that starts reading only after `duration`, so that the relay
// fills the socket buffer and has to wait for room.
SessionScript reading_late(std::chrono::milliseconds duration) {
  return [duration](stream_protocol::socket&, std::vector<TaskManagerMessage>&) {
    return pause(duration);
  };
}

asio::awaitable<void> read_one_then_send(stream_protocol::socket& socket,
                                         std::vector<TaskManagerMessage>& received,
                                         std::vector<TaskManagerMessage> replies) {
  auto first = co_await qv_core::task_manager_wire::read_from(socket);
  EXPECT_TRUE(first.has_value());
  if (first) {
    received.push_back(*first);
  }
  co_await send_each(socket, std::move(replies));
}

const TaskManagerMessage kResizeTo80By24{
    TaskManagerMessage::Resize{TerminalSize{.columns = 80, .rows = 24}}};

struct RelayRun {
  std::optional<RelayOutcome> outcome;
  Bytes rest;                                // raw bytes the session read after its script
  std::vector<TaskManagerMessage> received;  // everything the session read, in order
};

class SessionRelayTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(qv_testkit::children_of_this_process(), IsEmpty()); }

  std::string socket_path() const { return (dir_.path() / "session.sock").string(); }

  SessionRelayRequest request_for(StartedChild child, LaunchKind kind) {
    return {.session_socket = socket_path(),
            .pid = child.pid,
            .io = std::move(child.io),
            .kind = kind,
            .on_activity = [this] { ++activity_; }};
  }

  // Runs the relay against a session that accepts one connection, runs
  // `script` (nullopt: closes at once) and reads until the end of the stream;
  // `with_session` false: nobody accepts.
  RelayRun run(SessionRelayRequest request, std::optional<SessionScript> script = SessionScript{},
               bool with_session = true) {
    RelayRun result;
    const pid_t pid = request.pid;
    asio::co_spawn(io_, relay_session(std::move(request)),
                   [&result](std::exception_ptr error, RelayOutcome outcome) {
                     EXPECT_FALSE(error);
                     result.outcome = std::move(outcome);
                   });
    if (with_session) {
      asio::co_spawn(io_, session(std::move(script), result), asio::detached);
    }
    io_.run_for(kRelayDeadline);
    if (!result.outcome) {
      ADD_FAILURE() << "the relay did not finish";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    auto rest = decode_frames(result.rest);
    result.received.insert(result.received.end(), rest.begin(), rest.end());
    return result;
  }

  asio::awaitable<void> session(std::optional<SessionScript> script, RelayRun& result) {
    std::error_code error;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error || !script) {
      co_return;
    }
    if (*script) {
      co_await (*script)(socket, result.received);
    }
    result.rest.resize(1 << 20);
    const std::size_t count = co_await asio::async_read(
        socket, asio::buffer(result.rest), asio::redirect_error(asio::use_awaitable, error));
    EXPECT_EQ(error, asio::error::eof);
    result.rest.resize(count);
  }

  qv_testkit::TempDir dir_{"qv-relay"};
  asio::io_context io_;
  stream_protocol::acceptor acceptor_{io_, stream_protocol::endpoint(socket_path())};
  int activity_ = 0;
};

TEST_F(SessionRelayTest, PipeOutputGoesOutAsChunksByStreamAndTheExitCodeComesLast) {
  auto run_result = run(request_for(start_on_pipes("echo out; echo err >&2; echo more; exit 3"),
                                    LaunchKind::elevated_run));

  ASSERT_TRUE(run_result.outcome);
  EXPECT_TRUE(run_result.outcome->connected);
  ASSERT_TRUE(run_result.outcome->wait_status);
  EXPECT_EQ(exit_code_of(*run_result.outcome->wait_status), 3U);
  const auto& received = run_result.received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), exit_message(3));
  for (std::size_t index = 0; index + 1 < received.size(); ++index) {
    EXPECT_EQ(received[index].selector(), 4) << received[index];
  }
  EXPECT_EQ(chunks_of_stream(received, 0), "out\nmore\n");
  EXPECT_EQ(chunks_of_stream(received, 1), "err\n");
}

TEST_F(SessionRelayTest, FramesFromBothStreamsNeverInterleaveUnderBackPressure) {
  // More than a socket buffer holds, from both streams at once, while the
  // session is not reading yet: the writers wait for room, and still every
  // frame arrives whole, at most 4096 bytes of data, in order per stream.
  constexpr std::size_t kStreamBytes = 300'000;
  auto run_result =
      run(request_for(start_on_pipes("head -c 300000 /dev/zero & yes e | head -c 300000 >&2; wait"),
                      LaunchKind::sandboxed_launch),
          reading_late(std::chrono::milliseconds(100)));

  ASSERT_TRUE(run_result.outcome);
  const auto& received = run_result.received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), exit_message(0));
  for (std::size_t index = 0; index + 1 < received.size(); ++index) {
    const auto& chunk = std::get<TaskManagerMessage::CommandChunk>(received[index].value).value;
    EXPECT_GE(chunk.data.size(), 1U);
    EXPECT_LE(chunk.data.size(), 4096U);
  }
  EXPECT_EQ(chunks_of_stream(received, 0), std::string(kStreamBytes, '\0'));
  std::string expected_stderr;
  while (expected_stderr.size() < kStreamBytes) {
    expected_stderr += "e\n";
  }
  EXPECT_EQ(chunks_of_stream(received, 1), expected_stderr);
}

TEST_F(SessionRelayTest, ExitFrameForCodeZeroIsNineBytes) {
  auto run_result = run(request_for(start_on_pipes("exit 0"), LaunchKind::sandboxed_launch));

  ASSERT_TRUE(run_result.outcome);
  EXPECT_THAT(run_result.rest, ElementsAre(0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00));
}

TEST_F(SessionRelayTest, SignalFromTheSessionEndsTheChildAndReportsAllBitsSet) {
  auto request = request_for(start_on_pipes("exec sleep 30"), LaunchKind::sandboxed_launch);
  auto run_result =
      run(std::move(request), sending({kResizeTo80By24, {TaskManagerMessage::Signal{SIGTERM}}}));

  ASSERT_TRUE(run_result.outcome);
  ASSERT_TRUE(run_result.outcome->wait_status);
  ASSERT_TRUE(WIFSIGNALED(*run_result.outcome->wait_status));
  EXPECT_EQ(WTERMSIG(*run_result.outcome->wait_status), SIGTERM);
  EXPECT_THAT(run_result.rest, ElementsAre(0x05, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF));
  // The signal counts as activity; the terminal size does not.
  EXPECT_EQ(activity_, 1);
}

TEST_F(SessionRelayTest, InputReachesAPipedStdinWhileSizesOnPipesAndOtherSelectorsAreDropped) {
  auto request = request_for(start_on_pipes("head -n1; stty size 2>/dev/null || echo no-tty", true),
                             LaunchKind::sandboxed_launch);
  auto run_result =
      run(std::move(request), sending({kResizeTo80By24,
                                       {TaskManagerMessage::U32At5{7}},
                                       {TaskManagerMessage::BytesAt11{bytes_of("x")}},
                                       {TaskManagerMessage::Input{bytes_of("hello\n")}}}));

  ASSERT_TRUE(run_result.outcome);
  EXPECT_EQ(run_result.received.back(), exit_message(0));
  EXPECT_EQ(chunks_of_stream(run_result.received, 0), "hello\nno-tty\n");
  // One for the input and one per output chunk, that is per message but the
  // exit message.
  EXPECT_EQ(activity_, static_cast<int>(run_result.received.size()));
}

TEST_F(SessionRelayTest, InputForAChildThatClosedItsStdinIsDroppedWithoutSigpipe) {
  // The child keeps running with its stdin closed until the session ends it,
  // so the input surely meets a pipe nobody reads.
  auto request = request_for(
      start_on_pipes("exec 0<&-; trap 'exit 5' TERM; echo closed; while :; do :; done", true),
      LaunchKind::elevated_run);
  // The input goes out only once the child has shown that its stdin is closed;
  // the signal after it is applied only once the input was dealt with, since
  // frames are taken in order.
  std::vector<TaskManagerMessage> replies{
      {TaskManagerMessage::Input{bytes_of("nobody reads this\n")}},
      {TaskManagerMessage::Signal{SIGTERM}}};
  auto run_result = run(std::move(request), [replies](stream_protocol::socket& socket,
                                                      std::vector<TaskManagerMessage>& received) {
    return read_one_then_send(socket, received, replies);
  });

  ASSERT_TRUE(run_result.outcome);
  EXPECT_EQ(chunks_of_stream(run_result.received, 0), "closed\n");
  EXPECT_EQ(run_result.received.back(), exit_message(5));
}

TEST_F(SessionRelayTest, TerminalOutputGoesOutAsSelectorTwoAndTheSizeIsApplied) {
  auto request = request_for(start_on_pty("read line; stty size; echo \"got $line\""),
                             LaunchKind::sandboxed_launch);
  auto run_result = run(std::move(request),
                        sending({kResizeTo80By24, {TaskManagerMessage::Input{bytes_of("go\n")}}}));

  ASSERT_TRUE(run_result.outcome);
  const auto& received = run_result.received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), exit_message(0));
  std::string terminal;
  for (std::size_t index = 0; index + 1 < received.size(); ++index) {
    const auto* output = std::get_if<TaskManagerMessage::PtyOutput>(&received[index].value);
    ASSERT_NE(output, nullptr) << received[index];
    terminal += text_of(output->value);
  }
  EXPECT_THAT(terminal, HasSubstr("24 80\r\n"));
  EXPECT_THAT(terminal, HasSubstr("got go\r\n"));
}

TEST_F(SessionRelayTest, ASocketThatCannotBeConnectedKillsTheChild) {
  struct Case {
    LaunchKind kind;
    std::string_view message;
    std::string_view operation;
  };
  const Case cases[] = {
      {LaunchKind::sandboxed_launch, "Failed to connect to session socket, killing child process",
       "relay_socket_connect_failed"},
      {LaunchKind::elevated_run, "Failed to connect to session socket; killing elevated child",
       "run_elevated_relay_connect_failed"},
  };
  for (const auto& test_case : cases) {
    qv_trace::CaptureSubscriber capture;
    const qv_trace::ScopedSubscriber installed(capture);
    auto request = request_for(start_on_pipes("exec sleep 30"), test_case.kind);
    request.session_socket = (dir_.path() / "missing.sock").string();
    const pid_t pid = request.pid;

    auto run_result = run(std::move(request), std::nullopt, false);

    ASSERT_TRUE(run_result.outcome);
    EXPECT_FALSE(run_result.outcome->connected);
    ASSERT_TRUE(run_result.outcome->wait_status);
    EXPECT_TRUE(WIFSIGNALED(*run_result.outcome->wait_status));
    EXPECT_EQ(WTERMSIG(*run_result.outcome->wait_status), SIGKILL);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].message, test_case.message);
    EXPECT_EQ(events[0].field("operation"), test_case.operation);
    EXPECT_EQ(events[0].field("pid"), std::to_string(pid));
    EXPECT_EQ(events[0].field("session_path"), (dir_.path() / "missing.sock").string());
    EXPECT_EQ(activity_, 0);
    io_.restart();
  }
}

TEST_F(SessionRelayTest, ASessionThatClosesEarlyClosesStdinAndTheExitWaitGoesOn) {
  // The closed session ends the input side, so `read` sees the end of its
  // input. The output that follows cannot be sent: its reader stops and
  // closes the pipe, so writing more than a pipe holds fails instead of
  // blocking the child for ever.
  auto run_result =
      run(request_for(start_on_pipes("read line; head -c 1000000 /dev/zero; exit 4", true),
                      LaunchKind::elevated_run),
          std::nullopt);

  ASSERT_TRUE(run_result.outcome);
  EXPECT_TRUE(run_result.outcome->connected);
  ASSERT_TRUE(run_result.outcome->wait_status);
  EXPECT_EQ(exit_code_of(*run_result.outcome->wait_status), 4U);
}

TEST_F(SessionRelayTest, AnUndecodableFrameEndsOnlyTheInputSide) {
  // Selector 200 does not exist. Once the input side has stopped, the child's
  // stdin is closed, `read` ends, and the exit still reaches the session.
  auto request = request_for(start_on_pipes("read line; exit 2", true), LaunchKind::elevated_run);
  auto run_result = run(std::move(request), sending_raw({1, 0, 0, 0, 200}));

  ASSERT_TRUE(run_result.outcome);
  EXPECT_THAT(run_result.received, ElementsAre(exit_message(2)));
}

TEST_F(SessionRelayTest, AFailedOutputWriteInASandboxedLaunchKillsTheChild) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto request = request_for(start_on_pipes("read line; echo late >&2; exec sleep 30", true),
                             LaunchKind::sandboxed_launch);
  const pid_t pid = request.pid;

  auto run_result = run(std::move(request), std::nullopt);

  ASSERT_TRUE(run_result.outcome);
  ASSERT_TRUE(run_result.outcome->wait_status);
  EXPECT_TRUE(WIFSIGNALED(*run_result.outcome->wait_status));
  EXPECT_EQ(WTERMSIG(*run_result.outcome->wait_status), SIGKILL);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].message, "Stderr relay socket write failed, killing child");
  EXPECT_EQ(events[0].field("operation"), "stderr_relay_socket_write_failed");
  EXPECT_EQ(events[0].field("pid"), std::to_string(pid));
}

TEST(ExitCodeOf, ExitStatusOrAllBitsSetAfterASignal) {
  EXPECT_EQ(exit_code_of(0), 0U);
  EXPECT_EQ(exit_code_of(255 << 8), 255U);
  EXPECT_EQ(exit_code_of(SIGKILL), kExitCodeAfterSignal);
  EXPECT_EQ(kExitCodeAfterSignal, 4294967295U);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::session_relay
