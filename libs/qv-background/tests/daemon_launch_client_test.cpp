/*
 * Submits launcher tasks through DaemonRpcLaunchClient and checks each stage: taking the client
 * lock, starting the daemon through the fake `qv`, building a session launcher and launching the
 * sessions. The fixture points the environment at a temporary home, so the client, the fake tool
 * and the fake daemon meet through the files there. Tests on DaemonLaunchOnTmux open real panes,
 * while the others replace the launcher or fail before it is needed. Failures up to a running
 * daemon carry a common prefix; later ones do not.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/file.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_daemon_sessions.hpp"
#include "qv_background/daemon_launch_client.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_background/submission_worker.hpp"
#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_server/paths.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::SharedTaskManager;
using qv_core::task_manager::TaskLaunchResult;
using testing::DaemonStart;
using testing::FakeDaemonSessions;
using testing::Texts;

// Starts the outer message of every failure before the daemon is up. A test that expects an error
// without it therefore also shows that the daemon stage was passed.
constexpr std::string_view kEnsurePrefix = "ensuring unified daemon is running: ";

// A task for one agent model, run `copies` times. The fixed id "T" makes the pane tags
// predictable.
TaskLaunchParams task_of(std::uint64_t copies) {
  TaskLaunchParams params;
  params.task_id = "T";
  params.description = "fix the parser";
  AgentChoice agent;
  agent.agent = {AgentSoftware::Codex, "local"};
  agent.model = "codex";
  agent.count = copies;
  agent.display_name = "Codex CLI";
  params.models = {agent};
  params.agent_type = AgentSoftware::Codex;
  return params;
}

// A session launcher that answers with a fixed result, for the steps after
// the daemon.
class ScriptedLauncher final : public Tier1SessionLauncher {
 public:
  explicit ScriptedLauncher(TaskLaunchResult result) : result_(std::move(result)) {}
  [[nodiscard]] asio::awaitable<TaskLaunchResult> launch_via_task_manager(
      SharedTaskManager, TaskLaunchParams) const override {
    // Returns a copy, since the method is const and the stored result stays in place for another
    // call.
    co_return result_;
  }

 private:
  TaskLaunchResult result_;
};

// The builder owns its copy of the result and makes a new launcher on each call, so it stays
// usable after this function returns and across several submissions.
SessionLauncherBuilder scripted(TaskLaunchResult result) {
  return [result]() -> std::expected<std::unique_ptr<Tier1SessionLauncher>, qv_base::ErrorChain> {
    return std::make_unique<ScriptedLauncher>(result);
  };
}

// A submission against a fake daemon that the launch client starts through
// the fake `qv`, with QV_HOME (and so the pid file, the socket and the log)
// in a directory of the test's own.
class DaemonLaunch : public ::testing::Test {
 protected:
  // Daemons are stopped while the members still exist, so their home directory and the environment
  // settings are removed only afterwards.
  void TearDown() override { daemon_.stop_daemons(); }

  [[nodiscard]] fs::path dir() const { return home_.path(); }
  [[nodiscard]] fs::path pid_file() const { return dir() / "server.pid"; }

  [[nodiscard]] std::vector<DaemonStart> starts() const { return daemon_.starts(); }
  [[nodiscard]] Texts requests() const { return daemon_.requests(); }
  void write_script(std::size_t sessions) const { daemon_.script(sessions); }

  // Makes a new client for every call and blocks until the launch ends. What one submission leaves
  // to the next is therefore the running daemon and the files in the home directory, not state in
  // a client.
  [[nodiscard]] SubmissionResult submit(TaskLaunchParams params,
                                        DaemonLaunchSettings settings = {}) const {
    return block_on_launch(std::make_shared<DaemonRpcLaunchClient>(std::move(settings)),
                           std::move(params));
  }

  // Declared first because dir() reads it, and daemon_ and several settings below call dir() while
  // they are initialised. Being first, it is also destroyed last.
  qv_testkit::TempDir home_{"qv-launch"};
  FakeDaemonSessions daemon_{dir()};
  qv_testkit::FakeQv qv_;
  qv_testkit::ScopedEnv qv_home_{"QV_HOME", dir().string()};
  qv_testkit::ScopedEnv qv_bin_{"QV_BACKGROUND_QV_BIN", qv_.program().string()};
  // A null value removes the variable, so that settings from the shell that runs the tests cannot
  // redirect the pid file or sockets, or change how the daemon is started.
  qv_testkit::ScopedEnv pid_file_{"QV_DAEMON_PID_FILE", nullptr};
  qv_testkit::ScopedEnv control_sock_{"QV_DAEMON_CONTROL_SOCK", nullptr};
  qv_testkit::ScopedEnv socket_dir_{"QV_SOCKET_DIR", nullptr};
  // Has to be removed rather than emptied: an empty value already turns the automatic start off.
  qv_testkit::ScopedEnv no_autospawn_{"QV_DAEMON_CLIENT_NO_AUTOSPAWN", nullptr};
  qv_testkit::ScopedEnv in_process_{"QV_DAEMON_INPROC", nullptr};
  qv_testkit::ScopedEnv script_{"QV_FAKE_DAEMON_SCRIPT", daemon_.script_file().string()};
  qv_testkit::ScopedEnv journal_{"QV_FAKE_DAEMON_JOURNAL", daemon_.journal_file().string()};
  qv_testkit::ScopedEnv starts_{"QV_FAKE_DAEMON_STARTS", daemon_.starts_file().string()};
};

// On a real tmux: the private server of the test.
class DaemonLaunchOnTmux : public DaemonLaunch {
 protected:
  // The skip returns from here with tmux_ still empty, and GoogleTest runs TearDown even so, which
  // is why TearDown tests tmux_ before using it.
  void SetUp() override {
    if (!qv_testkit::find_program("tmux"))
      GTEST_SKIP() << "needs tmux on PATH";
    DaemonLaunch::SetUp();
    tmux_.emplace();
  }

  void TearDown() override {
    if (tmux_)
      tmux_->kill_server();
    DaemonLaunch::TearDown();
  }

  [[nodiscard]] Texts tagged_panes() const { return testing::tagged_panes(*tmux_); }

  [[nodiscard]] std::string agent_output(const std::string& session_id) const {
    return daemon_.agent_output(session_id);
  }

  // Optional so that the private server is made after the check for tmux, not when the fixture is
  // constructed.
  std::optional<qv_testkit::PrivateTmux> tmux_;
};

TEST_F(DaemonLaunchOnTmux, ATaskFromTheLauncherStartsTheDaemonAndOpensItsAgentPane) {
  const view_model::LauncherViewModel model =
      view_model::LauncherViewModel::fixture_with_autocomplete(
          view_model::fixture_autocomplete_snapshot());
  auto params = model.build_task_launch_params("Fix the crash");
  ASSERT_TRUE(params);
  // Copied now because the parameters are moved into the submission, while the id is still needed
  // to check the pane's tag.
  const std::string task_id = params->task_id;

  EXPECT_EQ(submit(*std::move(params)), SubmissionResult{});

  EXPECT_EQ(agent_output("S-0"), dir().string() + "\n");
  EXPECT_EQ(tagged_panes(), Texts{task_id + " " + task_id});
  ASSERT_EQ(qv_.calls().size(), 1u);
  EXPECT_EQ(qv_.calls()[0].arguments, (Texts{"--log-file", (dir() / "server.log").string(),
                                             "daemon", "serve", "--daemon-child"}));
  const Texts sent = requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "PrepareSession");
  // Only the first request has a fixed place; the registration may come anywhere in the list.
  EXPECT_NE(std::ranges::find(sent, "RegisterExternalSession"), sent.end());
  // The lock file stays on disk after the launch.
  EXPECT_TRUE(fs::exists(qv_server::paths::daemon_client_lock_path(pid_file())));
}

TEST_F(DaemonLaunchOnTmux, ThreeCopiesOpenThreeTaggedPanesThroughTheRunningDaemon) {
  // Four sessions are scripted: the first submission uses S-0 and the three copies use S-1 to S-3.
  write_script(4);
  TaskLaunchParams params = task_of(3);
  params.split_mode = qv_core::task_manager::SplitMode::Horizontal;
  // A first submission starts the daemon; the second finds it running.
  ASSERT_EQ(submit(task_of(1)), SubmissionResult{});
  EXPECT_EQ(submit(std::move(params)), SubmissionResult{});

  EXPECT_EQ(starts().size(), 1u) << "the daemon started once";
  for (const std::string session : {"S-1", "S-2", "S-3"})
    EXPECT_EQ(agent_output(session), dir().string() + "\n") << session;
  // A single copy is tagged with the bare task id, giving "T T". Of three copies, each gets its
  // index as a suffix, from T-0 to T-2, followed by the task id they share.
  EXPECT_EQ(tagged_panes(), (Texts{"T T", "T-0 T", "T-1 T", "T-2 T"}));
}

TEST_F(DaemonLaunchOnTmux, AnUnavailableMultiplexerFailsOnlyOnceTheDaemonIsConnected) {
  // With an empty directory as PATH, tmux cannot be found, yet the daemon still starts because
  // QV_BACKGROUND_QV_BIN gives the path of the fake tool.
  qv_testkit::TempDir empty_bin;
  const qv_testkit::ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_EQ(submit(task_of(1)),
            SubmissionResult(std::unexpected(qv_base::ErrorChain(
                "Tier-1 session launcher multiplexer 'tmux' is not available"))));
  EXPECT_EQ(starts().size(), 1u);
  // The failed launch does not take the daemon down again.
  EXPECT_TRUE(qv_server::pidfile::daemon_instance_running(pid_file()));
  EXPECT_TRUE(requests().empty()) << "no session was asked for";
}

TEST_F(DaemonLaunch, TheDaemonGetsItsCommandLineAndBothPathVariables) {
  // An empty pid-file variable counts as unset: the daemon gets the default
  // path, appended after the empty value the process has.
  const qv_testkit::ScopedEnv empty_pid_file("QV_DAEMON_PID_FILE", "");
  const qv_testkit::ScopedEnv socket("QV_DAEMON_CONTROL_SOCK", (dir() / "control.sock").string());
  // The scripted launcher reports one session, "S", so the submission succeeds without a
  // multiplexer and the test can look at the daemon's start alone.
  EXPECT_EQ(
      submit(task_of(1), {.build_launcher = scripted({TaskLaunchResult::Success{{"S"}, {}}})}),
      SubmissionResult{});

  const std::vector<DaemonStart> started = starts();
  ASSERT_EQ(started.size(), 1u);
  // This list begins with the program itself, unlike the arguments that the fake `qv` records.
  EXPECT_EQ(started[0].args,
            (Texts{QV_FAKE_UNIFIED_DAEMON, "--log-file", (dir() / "server.log").string(), "daemon",
                   "serve", "--daemon-child"}));
  EXPECT_EQ(started[0].values_of("QV_DAEMON_PID_FILE"), Texts{pid_file().string()});
  EXPECT_EQ(started[0].values_of("QV_DAEMON_CONTROL_SOCK"),
            Texts{(dir() / "control.sock").string()});
  EXPECT_EQ(started[0].values_of("QV_HOME"), Texts{dir().string()}) << "the rest is inherited";
  EXPECT_TRUE(fs::exists(dir() / "control.sock"));
  EXPECT_TRUE(fs::exists(pid_file()));
}

TEST_F(DaemonLaunch, WithoutAutospawnNothingStartsAndNoLockIsTaken) {
  // The presence of this variable is what counts, so an empty value disables the start, whereas an
  // empty pid-file variable is treated as unset.
  const qv_testkit::ScopedEnv disabled("QV_DAEMON_CLIENT_NO_AUTOSPAWN", "");
  // Nobody will write the pid file, so the whole timeout is waited out; 200 ms keeps that short.
  EXPECT_EQ(submit(task_of(1), {.daemon_timeout = 200ms}),
            SubmissionResult(std::unexpected(qv_base::ErrorChain(
                std::string(kEnsurePrefix) + "timed out waiting for daemon PID file at " +
                pid_file().string()))));
  EXPECT_TRUE(qv_.calls().empty());
  EXPECT_FALSE(fs::exists(qv_server::paths::daemon_client_lock_path(pid_file())));
}

TEST_F(DaemonLaunch, ALockHeldPastTheDeadlineTimesOut) {
  const fs::path lock_path = qv_server::paths::daemon_client_lock_path(pid_file());
  // An flock lock belongs to the opened file, not to the process, so the client's own open of the
  // same path conflicts with this one although both happen in one process.
  const qv_base::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const auto guard = qv_base::FlockGuard::try_lock(held, qv_base::LockMode::exclusive);
  // The first test shows that the call worked, the second that the lock was really obtained.
  ASSERT_TRUE(guard && *guard);
  EXPECT_EQ(submit(task_of(1), {.daemon_timeout = 300ms}),
            SubmissionResult(std::unexpected(qv_base::ErrorChain(
                std::string(kEnsurePrefix) + "timed out waiting for daemon client lock " +
                lock_path.string()))));
  // The lock is needed before the tool is run, so a client that cannot get it starts nothing.
  EXPECT_TRUE(qv_.calls().empty());
}

TEST_F(DaemonLaunch, AnEmptyToolFailsThroughTheDaemonClient) {
  // An empty name does not fall back to the default `qv`; the start fails in the daemon stage.
  const qv_testkit::ScopedEnv empty_tool("QV_BACKGROUND_QV_BIN", "");
  const SubmissionResult result = submit(task_of(1), {.daemon_timeout = 2s});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with(kEnsurePrefix)) << result.error().with_causes();
  EXPECT_TRUE(starts().empty());
}

TEST_F(DaemonLaunch, EachLaterStepFailsWithItsOwnText) {
  const auto builder_failure =
      []() -> std::expected<std::unique_ptr<Tier1SessionLauncher>, qv_base::ErrorChain> {
    return std::unexpected(
        qv_base::ErrorChain("building Tier-1 session launcher multiplexer Zellij: no"));
  };
  struct Case {
    std::string_view name;
    SessionLauncherBuilder builder;
    std::string error;
  };
  // A builder's error is passed on unchanged, a launcher's failure gets the "Tier-2 session launch
  // failed: " prefix, and a success with an empty list of session ids is turned into an error.
  const std::vector<Case> cases = {
      {"builder", builder_failure, "building Tier-1 session launcher multiplexer Zellij: no"},
      {"launch", scripted({TaskLaunchResult::Failure{"All task launches failed: x"}}),
       "Tier-2 session launch failed: All task launches failed: x"},
      {"no session", scripted({TaskLaunchResult::Success{{}, {dir()}}}),
       "Tier-2 session launcher succeeded without reporting a session id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(submit(task_of(1), {.build_launcher = c.builder}),
              SubmissionResult(std::unexpected(qv_base::ErrorChain(c.error))))
        << c.name;
  }
  // The first case starts the daemon and the other two find it running.
  EXPECT_EQ(starts().size(), 1u) << "the daemon keeps running between submissions";
}

// A tool that cannot be started is named among the causes, with where its
// name came from, between the daemon client's message and the system's
// reason; the row's outer message stays the daemon client's.
TEST_F(DaemonLaunch, AToolThatCannotBeStartedIsNamedWithWhereItsNameCameFrom) {
  const std::string missing = (dir() / "no-such-qv").string();
  // A PATH without a qv, for the default name.
  const qv_testkit::ScopedEnv path("PATH", dir().string());
  struct Case {
    // Null unsets the variable. Otherwise this points into `missing`, which must outlive the
    // cases.
    const char* variable;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {missing.c_str(), "starting the qv tool \"" + missing + "\" that QV_BACKGROUND_QV_BIN names"},
      {nullptr, "starting the qv tool \"qv\" found on PATH (QV_BACKGROUND_QV_BIN is unset)"},
  };
  for (const Case& c : cases) {
    const qv_testkit::ScopedEnv tool("QV_BACKGROUND_QV_BIN", c.variable);
    const SubmissionResult result = submit(task_of(1), {.daemon_timeout = 2s});
    ASSERT_FALSE(result) << c.cause;
    EXPECT_EQ(result.error().chain(),
              (Texts{std::string(kEnsurePrefix) + "spawning detached daemon child", c.cause,
                     "No such file or directory (os error 2)"}));
  }
  EXPECT_TRUE(starts().empty());
}

// The row shows the prefixed outer message; the system's reason stays
// beneath it as the cause.
TEST_F(DaemonLaunch, ALockThatCannotBeMadeFailsWithItsPathAndTheSystemsReason) {
  // The first case names a pid file below this plain file, so the lock's directory cannot be made.
  std::ofstream(dir() / "plain") << "not a directory";
  // The lock's path is the pid file's with ".lock" added. With a directory at locked.pid.lock,
  // opening it for writing fails.
  fs::create_directory(dir() / "locked.pid.lock");
  struct Case {
    fs::path pid_file;
    std::string error;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {dir() / "plain" / "server.pid",
       "failed to create daemon client lock directory " + (dir() / "plain").string(),
       "Not a directory (os error 20)"},
      {dir() / "locked.pid",
       "failed to open daemon client lock " + (dir() / "locked.pid.lock").string(),
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const qv_testkit::ScopedEnv pid_file("QV_DAEMON_PID_FILE", c.pid_file.string());
    const SubmissionResult result = submit(task_of(1));
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().chain(), (Texts{std::string(kEnsurePrefix) + c.error, c.cause}));
  }
  // Both cases fail at the lock, before the tool is run.
  EXPECT_TRUE(qv_.calls().empty());
}

}  // namespace
}  // namespace qv_background
