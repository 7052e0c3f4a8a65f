// Sandboxed launches whose streams are relayed to a session socket the test
// plays, wired to the caller's terminal, or logged by the daemon.

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_trace/capture.hpp"
#include "sandbox_launch_fixture.hpp"
#include "session_peer.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using namespace launch_testing;
using qv_core::task_manager_wire::TaskManagerMessage;
using qv_core::task_manager_wire::TerminalSize;
using session_peer::SessionScript;
using ::testing::HasSubstr;

// Launches with a session socket: the test plays the session.
class SandboxSession : public SandboxLaunch {
 protected:
  // Declared before session_, whose initializer uses it; the base class has already built scratch_
  // and io_ by then.
  fs::path socket_path_ = scratch_.path() / "session.sock";
  session_peer::PlayedSession session_{io_, socket_path_};

  // The mode is a plain byte, so that tests can also pass 0, for which they use no named constant.
  types::MacosLaunchRequest session_request(std::string_view action, std::uint8_t mode) {
    auto request = request_for(action);
    request.session_socket = bytes_of(socket_path_.string());
    request.stdio_mode = mode;
    return request;
  }

  // Launches, then runs until the child ended and the session saw the end.
  void launch_and_finish(types::MacosLaunchRequest request, const ReceivedFdGuard& fds = {}) {
    // A failed assertion here leaves only this helper, and the calling test goes on to its own
    // checks.
    const auto response = launch(std::move(request), fds);
    ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
        << refusal_text(response);
    // The child's end and the session's end are separate events, so the loop runs for one and then
    // for the other. The second wait's result is dropped; a test that depends on it checks the
    // exit code.
    run_until_children_end();
    (void)run_until(io_, [&] { return session_.ended(); });
  }
};

// With too few descriptors the launch does not fail. The child gets pipes instead, and the daemon
// relays them to the session as chunks.
TEST_F(SandboxSession, PipesAreRelayedAsChunksWhenTwoDescriptorsAreTooFewForModeOne) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("report", types::stdio_mode::kPassedDescriptors);
  request.fd_count = 3;  // but only two arrive
  std::vector<qv_base::UniqueFd> two;
  // Each call makes a separate pipe, so these two ends are not connected to each other; only their
  // number matters.
  two.push_back(make_pipe().read);
  two.push_back(make_pipe().write);
  const auto fds = received(std::move(two));
  session_.play(SessionScript{});
  launch_and_finish(request, fds);
  // Stream 0 carries the child's standard output.
  EXPECT_THAT(session_peer::chunks_of_stream(session_.received(), 0),
              HasSubstr("uid=4242 euid=4242"));
  EXPECT_EQ(session_.exit_code(), 0u);
}

TEST_F(SandboxSession, APseudoTerminalCarriesOutputAndTakesTheSessionsSize) {
  QV_SKIP_UNLESS_ROOT();
  // The resize is sent ahead of the input, so the size is in place when the child gets its line
  // and reports. The line feed matters: a terminal in its usual line mode holds input back until
  // one arrives.
  session_.play(session_peer::sending(
      {TaskManagerMessage{TaskManagerMessage::Resize{TerminalSize{.columns = 100, .rows = 40}}},
       TaskManagerMessage{TaskManagerMessage::Input{{'g', 'o', '\n'}}}}));
  launch_and_finish(session_request("size-on-input", types::stdio_mode::kDaemonPty));
  EXPECT_THAT(session_.terminal_output(), HasSubstr("rows=40 cols=100"));
  EXPECT_EQ(session_.exit_code(), 0u);
}

TEST_F(SandboxSession, TheCallersTerminalBecomesAllThreeStreams) {
  QV_SKIP_UNLESS_ROOT();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const qv_base::UniqueFd master_fd(master);
  std::vector<qv_base::UniqueFd> one;
  // Ownership of the slave passes to the vector and then to the received guard; the master stays
  // with the test and must outlive the child's output.
  one.emplace_back(slave);
  auto fds = received(std::move(one));
  // Built without a session socket: the terminal itself carries the output and nothing is relayed.
  auto request = request_for("report");
  request.stdio_mode = types::stdio_mode::kPassedPtySubordinate;
  request.fd_count = 1;
  const auto response = launch(request, fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  fds.close_all();
  run_until_children_end();
  std::string output(4096, '\0');
  // One read takes what is buffered. On Linux a master whose slave ends are all closed gives an
  // error rather than end of file, so reading to the end does not fit here.
  const ssize_t got = ::read(master, output.data(), output.size());
  ASSERT_GT(got, 0);
  EXPECT_THAT(output.substr(0, static_cast<std::size_t>(got)), HasSubstr("uid=4242"));
  EXPECT_THAT(trampoline(), HasSubstr("received PTY slave fd="));
}

TEST_F(SandboxSession, WithoutASessionTheChildsOutputIsLoggedBoundedAndEscaped) {
  QV_SKIP_UNLESS_ROOT();
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto request = request_for("report");
  // The output has a carriage return inside a line, which could make the text after it look like
  // an entry of its own, and then 40000 bytes with no line feed at all. The backslashes are
  // doubled so that printf and tr interpret them, not the C++ compiler.
  request.argv =
      bytes_of_all({"/bin/sh", "-c",
                    "printf 'first\\nforged\\r[2031-01-01] uid=0\\n'; printf 'to stderr\\n' >&2; "
                    "head -c 40000 /dev/zero | tr '\\0' x"});
  // Stand-ins for the daemon's own streams while the child is started.
  auto out = make_pipe();
  // Anything the child inherited from descriptors 1 and 2 would end up in these pipes, where the
  // test can see it.
  auto err = make_pipe();
  const qv_base::UniqueFd saved_out(::dup(1));
  const qv_base::UniqueFd saved_err(::dup(2));
  ::dup2(out.write.get(), 1);
  ::dup2(err.write.get(), 2);
  // Only the launch runs with the replaced streams. They are put back before the assertion, whose
  // message would otherwise go into the pipe.
  const auto response = launch(request);
  ::dup2(saved_out.get(), 1);
  ::dup2(saved_err.get(), 2);
  // The test's write ends are closed, or the reads to the end below would wait for ever.
  out.write.reset();
  err.write.reset();
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  run_until_children_end();
  // Reads the captured events anew on each call, so it also finds lines logged since the last one.
  const auto output_lines = [&](std::string_view stream) {
    std::vector<std::string> lines;
    for (const auto& event : capture.events()) {
      if (event.message == "Output of a child without a session socket" &&
          event.field("stream") == stream)
        lines.push_back(event.field("line").value_or(""));
    }
    return lines;
  };
  // The daemon may still be logging after the child has ended, so the lines are counted only once
  // the closing notice has appeared.
  ASSERT_TRUE(run_until(io_, [&] {
    return std::ranges::any_of(capture.events(), [](const auto& event) {
      return event.message == "Further output of a child without a session socket is not logged";
    });
  }));

  EXPECT_EQ(read_to_end(out.read), "") << "nothing reached the daemon's standard output";
  EXPECT_EQ(read_to_end(err.read), "") << "nothing reached the daemon's standard error";
  const auto lines = output_lines("stdout");
  // The long run of x gives one line of 512 bytes; the remaining 39488 are dropped and do not
  // become further lines.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "\"first\"");
  EXPECT_EQ(lines[1], "\"forged\\r[2031-01-01] uid=0\"");
  EXPECT_EQ(lines[2], "\"" + std::string(512, 'x') + "\"") << "a line is cut at 512 bytes";
  EXPECT_EQ(output_lines("stderr"), std::vector<std::string>{"\"to stderr\""});
  EXPECT_THAT(trampoline(), HasSubstr("exited with status 0 after"));
  EXPECT_TRUE(std::ranges::any_of(capture.events(), [](const auto& event) {
    return event.message == "Sandboxed child process exited (no session socket)";
  }));
}

TEST_F(SandboxSession, AKillFromTheSessionIsReportedAsAllBitsSet) {
  QV_SKIP_UNLESS_ROOT();
  session_.play(session_peer::sending({TaskManagerMessage{TaskManagerMessage::Signal{SIGKILL}}}));
  launch_and_finish(session_request("wait", 0));
  // The log prints -1 for a killed child, and the session receives the same value as an unsigned
  // 32-bit number, 4294967295.
  EXPECT_EQ(session_.exit_code(), 0xFFFF'FFFFu);
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
}

TEST_F(SandboxSession, ATimeoutOfZeroKillsAtTheFirstTick) {
  QV_SKIP_UNLESS_ROOT();
  // Zero is taken as a real limit and does not fall back to 300. The session sends nothing, so no
  // activity can put the limit off.
  const qv_testkit::ScopedEnv timeout(std::string(kSandboxTimeoutVariable), "0");
  session_.play(SessionScript{});
  launch_and_finish(session_request("wait", 0));
  EXPECT_EQ(session_.exit_code(), 0xFFFF'FFFFu);
  const pid_t pid = spawned_pid();
  EXPECT_THAT(trampoline(),
              HasSubstr("] TIMEOUT: child " + std::to_string(pid) +
                        " exceeded inactivity timeout (0 seconds), killing process\n"));
}

TEST_F(SandboxSession, OutputAfterTheSessionClosedKillsTheChild) {
  QV_SKIP_UNLESS_ROOT();
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  // The session leaves at once; the child's input ends, it prints, and the
  // relay cannot deliver that.
  session_.play(std::nullopt);
  launch_and_finish(session_request("late-output", 0));
  // The status shows that the child was killed and did not reach its own end after printing.
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Stdout relay socket write failed, killing child";
  }));
}

TEST_F(SandboxSession, AnUnconnectableSocketKillsTheChild) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("wait", 0);
  // Nothing creates this path, so connecting fails with "No such file or directory" and not with a
  // refused connection.
  request.session_socket = bytes_of((scratch_.path() / "nobody.sock").string());
  session_.expect_no_connection();
  launch_and_finish(request);
  // The launch itself was still answered as successful, which launch_and_finish asserts; the
  // connection failure appears only in the log.
  const std::string log = trampoline();
  EXPECT_THAT(log, HasSubstr("\nrelay connect to \"" + (scratch_.path() / "nobody.sock").string() +
                             "\" failed: No such file or directory (os error 2)\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("exited with status")));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
