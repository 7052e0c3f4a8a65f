// Sandboxed launches whose streams are relayed to a session socket the test
// plays, or wired to the caller's terminal or to the daemon's own streams.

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
  fs::path socket_path_ = scratch_.path() / "session.sock";
  session_peer::PlayedSession session_{io_, socket_path_};

  types::MacosLaunchRequest session_request(std::string_view action, std::uint8_t mode) {
    auto request = request_for(action);
    request.session_socket = bytes_of(socket_path_.string());
    request.stdio_mode = mode;
    return request;
  }

  // Launches, then runs until the child ended and the session saw the end.
  void launch_and_finish(types::MacosLaunchRequest request, const ReceivedFdGuard& fds = {}) {
    const auto response = launch(std::move(request), fds);
    ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
        << refusal_text(response);
    run_until_children_end();
    (void)run_until(io_, [&] { return session_.ended(); });
  }
};

TEST_F(SandboxSession, PipesAreRelayedAsChunksWhenTwoDescriptorsAreTooFewForModeOne) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("report", types::stdio_mode::kPassedDescriptors);
  request.fd_count = 3;  // but only two arrive
  std::vector<qv_base::UniqueFd> two;
  two.push_back(make_pipe().read);
  two.push_back(make_pipe().write);
  const auto fds = received(std::move(two));
  session_.play(SessionScript{});
  launch_and_finish(request, fds);
  EXPECT_THAT(session_peer::chunks_of_stream(session_.received(), 0),
              HasSubstr("uid=4242 euid=4242"));
  EXPECT_EQ(session_.exit_code(), 0u);
}

TEST_F(SandboxSession, APseudoTerminalCarriesOutputAndTakesTheSessionsSize) {
  QV_SKIP_UNLESS_ROOT();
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
  one.emplace_back(slave);
  auto fds = received(std::move(one));
  auto request = request_for("report");
  request.stdio_mode = types::stdio_mode::kPassedPtySubordinate;
  request.fd_count = 1;
  const auto response = launch(request, fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  fds.close_all();
  run_until_children_end();
  std::string output(4096, '\0');
  const ssize_t got = ::read(master, output.data(), output.size());
  ASSERT_GT(got, 0);
  EXPECT_THAT(output.substr(0, static_cast<std::size_t>(got)), HasSubstr("uid=4242"));
  EXPECT_THAT(trampoline(), HasSubstr("received PTY slave fd="));
}

TEST_F(SandboxSession, WithoutASessionTheChildInheritsTheDaemonsStreams) {
  QV_SKIP_UNLESS_ROOT();
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto out = make_pipe();
  const qv_base::UniqueFd saved_out(::dup(1));
  ::dup2(out.write.get(), 1);
  const auto response = launch(request_for("report"));
  ::dup2(saved_out.get(), 1);
  out.write.reset();
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  run_until_children_end();
  EXPECT_THAT(read_to_end(out.read), HasSubstr("uid=4242"));
  EXPECT_THAT(trampoline(), HasSubstr("exited with status 0 after"));
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Sandboxed child process exited (no session socket)";
  }));
}

TEST_F(SandboxSession, AKillFromTheSessionIsReportedAsAllBitsSet) {
  QV_SKIP_UNLESS_ROOT();
  session_.play(session_peer::sending({TaskManagerMessage{TaskManagerMessage::Signal{SIGKILL}}}));
  launch_and_finish(session_request("wait", 0));
  EXPECT_EQ(session_.exit_code(), 0xFFFF'FFFFu);
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
}

TEST_F(SandboxSession, ATimeoutOfZeroKillsAtTheFirstTick) {
  QV_SKIP_UNLESS_ROOT();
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
  EXPECT_THAT(trampoline(), HasSubstr("exited with status -1 after"));
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Stdout relay socket write failed, killing child";
  }));
}

TEST_F(SandboxSession, AnUnconnectableSocketKillsTheChild) {
  QV_SKIP_UNLESS_ROOT();
  auto request = session_request("wait", 0);
  request.session_socket = bytes_of((scratch_.path() / "nobody.sock").string());
  session_.expect_no_connection();
  launch_and_finish(request);
  const std::string log = trampoline();
  EXPECT_THAT(log, HasSubstr("\nrelay connect to \"" + (scratch_.path() / "nobody.sock").string() +
                             "\" failed: No such file or directory (os error 2)\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("exited with status")));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
