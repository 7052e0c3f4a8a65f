#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launch_support.hpp"
#include "qv_base/read_all.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/server/elevated_run.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "session_peer.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
namespace request = types::request;
using qv_core::task_manager_wire::TaskManagerMessage;
using qv_core::task_manager_wire::TerminalSize;
using session_peer::SessionScript;
using ::testing::HasSubstr;
using namespace launch_testing;

const PeerCredentials kRootPeer{0, 0};

types::Response launched(std::uint8_t stdio_mode) {
  return types::response::ElevatedLaunched{
      types::ElevatedLaunchedData{.code = 0, .stdio_mode = stdio_mode}};
}

// The daemon, a registry, and a session socket the test plays.
class ElevatedRun : public ::testing::Test {
 protected:
  void SetUp() override { QV_SKIP_UNLESS_ROOT(); }

  ElevatedRun() {
    fs::permissions(scratch_.path(), fs::perms(0755));
    fs::copy_file(QV_TEST_SANDBOX_HELPER, helper_);
  }

  types::Response process(types::Request request, ReceivedFdGuard fds = {},
                          const std::shared_ptr<DaemonState>& state = nullptr) {
    return qv_testkit::run_awaitable(
        io_, (state ? state : state_)
                 ->process_request_owned(std::move(request), "corr-test", std::move(fds), kRootPeer,
                                         sessions_));
  }

  // A request for `argv` as the throw-away user, its token registered.
  types::RunElevatedRequest authorised(const std::vector<std::string>& argv,
                                       const std::shared_ptr<DaemonState>& state = nullptr) {
    types::RunElevatedRequest run;
    run.argv = bytes_of_all(argv);
    run.run_as_uid = kUser;
    run.run_as_gid = kUser;
    run.workdir = bytes_of("/");
    run.decision_token = bytes_of("token-" + std::to_string(++tokens_issued_));
    run.canonical_command = bytes_of(canonical_command_from_argv_bytes(run.argv).value());
    const types::DecisionTokenRegistration registration{.decision_token = run.decision_token,
                                                        .canonical_command = run.canonical_command,
                                                        .run_as_uid = kUser,
                                                        .run_as_gid = kUser};
    EXPECT_EQ(process(request::RegisterDecisionToken{registration}, {}, state),
              types::success_reply());
    return run;
  }

  types::RunElevatedRequest with_session(types::RunElevatedRequest run, std::uint8_t mode) {
    run.session_socket = bytes_of(socket_path_.string());
    run.stdio_mode = mode;
    return run;
  }

  // Runs the daemon's side until every child ended and the session saw the
  // end of its stream.
  void run_until_done() {
    (void)run_until(io_, [&] { return sessions_->count() == 0 && session_.ended(); });
    ASSERT_EQ(sessions_->count(), 0u) << "a child did not end";
    ASSERT_TRUE(session_.ended()) << "the session did not see the end";
  }

  qv_testkit::TempDir scratch_{"qv-elevated-run"};
  fs::path helper_ = scratch_.path() / "qv_sandbox_helper";
  fs::path socket_path_ = scratch_.path() / "session.sock";
  asio::io_context io_;
  session_peer::PlayedSession session_{io_, socket_path_};
  int tokens_issued_ = 0;
  ActiveSessionsHandle sessions_ = ActiveSessions::create();
  std::shared_ptr<DaemonState> state_ = DaemonState::new_with_options({});
};

TEST_F(ElevatedRun, TheChildRunsDroppedWithOnlyTheRequestsEnvironment) {
  auto run = with_session(authorised({helper_.string(), "report"}), 0);
  run.env = {{bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("first-name")},
             {bytes_of("GREETING"), bytes_of("hello")},
             {bytes_of("LD_PRELOAD"), bytes_of("/tmp/evil.so")},
             {bytes_of("DYLD_INSERT_LIBRARIES"), bytes_of("/tmp/evil.dylib")},
             {bytes_of("GREETING"), bytes_of("again")},
             {bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("second-name")}};
  session_.play(SessionScript{});
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  run_until_done();
  const std::string out = session_peer::chunks_of_stream(session_.received(), 0);
  EXPECT_THAT(out, HasSubstr("uid=4242 euid=4242 gid=4242 egid=4242\ngroups=4242\ncwd=/\n"));
  EXPECT_THAT(out, HasSubstr("argv[0]=second-name\nargv[1]=report\nenv=GREETING=again\n"));
  for (const std::string hidden : {"LD_PRELOAD", "DYLD_", "QV_RUN_ELEVATED_ARG0", "PATH="})
    EXPECT_THAT(out, ::testing::Not(HasSubstr(hidden))) << out;
  EXPECT_EQ(session_.exit_code(), 0u);
}

TEST_F(ElevatedRun, PipesAreRelayedAsChunksAndTheExitCodeComesLast) {
  session_.play(SessionScript{});
  const auto run = with_session(authorised({"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}), 0);
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  run_until_done();
  EXPECT_EQ(session_peer::chunks_of_stream(session_.received(), 0), "out\n");
  EXPECT_EQ(session_peer::chunks_of_stream(session_.received(), 1), "err\n");
  ASSERT_FALSE(session_.received().empty());
  EXPECT_TRUE(
      std::holds_alternative<TaskManagerMessage::ExitCode>(session_.received().back().value));
  EXPECT_EQ(session_.exit_code(), 7u);
}

TEST_F(ElevatedRun, APseudoTerminalTakesInputAndTheSessionsSize) {
  session_.play(session_peer::sending(
      {TaskManagerMessage{TaskManagerMessage::Resize{TerminalSize{.columns = 100, .rows = 40}}},
       TaskManagerMessage{TaskManagerMessage::Input{{'g', 'o', '\n'}}}}));
  const auto run =
      with_session(authorised({helper_.string(), "size-on-input"}), types::stdio_mode::kDaemonPty);
  EXPECT_EQ(process(request::RunElevated{run}), launched(types::stdio_mode::kDaemonPty));
  run_until_done();
  EXPECT_THAT(session_.terminal_output(), HasSubstr("rows=40 cols=100"));
  EXPECT_EQ(session_.exit_code(), 0u);
}

// The thread that creates a child gives way to the event loop only once the
// child runs its program: the child keeps the daemon's priority.
TEST_F(ElevatedRun, TheChildKeepsTheDaemonsPriority) {
  session_.play(SessionScript{});
  const auto run = with_session(authorised({"/usr/bin/nice"}), 0);
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  run_until_done();
  EXPECT_EQ(session_peer::chunks_of_stream(session_.received(), 0),
            std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

TEST_F(ElevatedRun, PassedDescriptorsBecomeTheChildsStreams) {
  auto streams = caller_streams();
  auto run = authorised({helper_.string(), "report"});
  run.stdio_mode = types::stdio_mode::kPassedDescriptors;
  run.fd_count = 3;
  session_.expect_no_connection();
  EXPECT_EQ(process(request::RunElevated{run}, std::move(streams.fds)),
            launched(types::stdio_mode::kPassedDescriptors));
  run_until_done();
  EXPECT_THAT(read_to_end(streams.out), HasSubstr("uid=4242"));
}

TEST_F(ElevatedRun, WithoutASessionTheChildsOutputIsLoggedNotWrittenToTheDaemonsStreams) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto out = make_pipe();
  const qv_base::UniqueFd saved_out(::dup(1));
  auto run = authorised({helper_.string(), "report"});
  run.stdio_mode = types::stdio_mode::kDaemonPty;  // no socket: logged all the same
  ::dup2(out.write.get(), 1);
  const auto response = process(request::RunElevated{run});
  ::dup2(saved_out.get(), 1);
  out.write.reset();
  EXPECT_EQ(response, launched(types::stdio_mode::kDaemonPty));
  session_.expect_no_connection();
  run_until_done();
  const auto reported = [&] {
    return std::ranges::any_of(capture.events(), [](const auto& event) {
      return event.message == "Output of a child without a session socket" &&
             event.field("line") == "\"uid=4242 euid=4242 gid=4242 egid=4242\"";
    });
  };
  EXPECT_TRUE(run_until(io_, reported));
  EXPECT_EQ(qv_base::read_all(out.read.get()).value_or("<unreadable>"), "");
}

TEST_F(ElevatedRun, ASignalFromTheSessionIsSentAndReportedAsAllBitsSet) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    session_.play(session_peer::sending(
        {TaskManagerMessage{TaskManagerMessage::Signal{static_cast<std::uint32_t>(signal)}}}));
    const auto run = with_session(authorised({helper_.string(), "wait"}), 0);
    EXPECT_EQ(process(request::RunElevated{run}), launched(0));
    run_until_done();
    EXPECT_EQ(session_.exit_code(), 0xFFFF'FFFFu) << "signal " << signal;
  }
}

TEST_F(ElevatedRun, AMissingSessionSocketKillsTheChildAfterTheReply) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto run = with_session(authorised({helper_.string(), "wait"}), 0);
  run.session_socket = bytes_of((scratch_.path() / "nobody.sock").string());
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  session_.expect_no_connection();
  run_until_done();
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "Failed to connect to session socket; killing elevated child";
  }));
}

TEST_F(ElevatedRun, ABareProgramIsFoundOnlyWhereNobodyElseCanWrite) {
  const fs::path open_dir = scratch_.path() / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms(0777));
  fs::copy_file(helper_, open_dir / "env");
  const fs::path closed_dir = scratch_.path() / "closed";
  fs::create_directories(closed_dir);
  fs::copy_file("/usr/bin/env", closed_dir / "env");
  qv_testkit::ScopedEnv path("PATH", open_dir.string() + ":" + closed_dir.string());
  session_.play(SessionScript{});
  auto run = with_session(authorised({"env"}), 0);
  run.env = {{bytes_of("ONLY"), bytes_of("this")}};
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  run_until_done();
  EXPECT_EQ(session_peer::chunks_of_stream(session_.received(), 0), "ONLY=this\n");
}

TEST_F(ElevatedRun, AMismatchedCanonicalCommandLeavesTheTokenForTheRightRequest) {
  auto run = authorised({helper_.string(), "report"});
  auto wrong = run;
  wrong.canonical_command = bytes_of("rm -rf /");
  EXPECT_EQ(process(request::RunElevated{wrong}),
            types::error_reply("RunElevated refused: canonical_command does not match argv"));
  auto other_argv = run;
  other_argv.argv = bytes_of_all({"/bin/sh", "-c", "id"});
  EXPECT_EQ(process(request::RunElevated{other_argv}),
            types::error_reply("RunElevated refused: canonical_command does not match argv"));
  session_.expect_no_connection();
  run.stdio_mode = 0;
  run.session_socket = bytes_of((scratch_.path() / "nobody.sock").string());
  EXPECT_EQ(process(request::RunElevated{run}), launched(0));
  EXPECT_EQ(process(request::RunElevated{run}),
            types::error_reply("RunElevated refused: unknown or already-consumed decision_token"));
  run_until_done();
}

TEST_F(ElevatedRun, ADaemonThatIsNotRootConsumesTheTokenAndRefuses) {
  const auto as_502 = DaemonState::new_with_options(
      {.runner = operations::CommandRunner(qv_platform::posix_host_calls(),
                                           [] { return static_cast<uid_t>(502); })});
  auto run = authorised({helper_.string(), "report"}, as_502);
  run.run_as_uid = 501;
  run.run_as_gid = kUser;
  const types::DecisionTokenRegistration registration{.decision_token = bytes_of("for-501"),
                                                      .canonical_command = run.canonical_command,
                                                      .run_as_uid = 501,
                                                      .run_as_gid = kUser};
  ASSERT_EQ(process(request::RegisterDecisionToken{registration}, {}, as_502),
            types::success_reply());
  run.decision_token = registration.decision_token;
  EXPECT_EQ(process(request::RunElevated{run}, {}, as_502),
            types::error_reply("RunElevated refused: daemon (euid 502) cannot run as uid 501"));
  EXPECT_EQ(process(request::RunElevated{run}, {}, as_502),
            types::error_reply("RunElevated refused: unknown or already-consumed decision_token"));
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(ElevatedRun, RegistrationsAreRefusedWithTheirReasonAndLogged) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const types::DecisionTokenRegistration foreign_gid{.decision_token = bytes_of("t"),
                                                     .canonical_command = bytes_of("id"),
                                                     .run_as_uid = 501,
                                                     .run_as_gid = 0};
  EXPECT_EQ(
      qv_testkit::run_awaitable(
          io_, state_->process_request_owned(request::RegisterDecisionToken{foreign_gid},
                                             "corr-test", {}, PeerCredentials{501, 20}, sessions_)),
      types::error_reply(
          "RegisterDecisionToken refused: peer uid 501 cannot register a token for gid 0"));
  EXPECT_EQ(state_->decision_tokens().size(), 0u);
  const auto events = capture.events();
  const auto denied = std::ranges::find_if(events, [](const auto& event) {
    return event.message == "Rejected decision-token registration";
  });
  ASSERT_NE(denied, events.end());
  EXPECT_EQ(denied->field("operation"), "register_decision_token_denied");
  EXPECT_EQ(denied->field("peer_uid"), "Some(501)");
  EXPECT_EQ(denied->field("requested_uid"), "501");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
