#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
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

#include "qv_background/daemon_launch_client.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_background/submission_worker.hpp"
#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/text.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_server/paths.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/process_census.hpp"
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
using Texts = std::vector<std::string>;

constexpr std::string_view kEnsurePrefix = "ensuring unified daemon is running: ";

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
    co_return result_;
  }

 private:
  TaskLaunchResult result_;
};

SessionLauncherBuilder scripted(TaskLaunchResult result) {
  return [result]() -> std::expected<std::unique_ptr<Tier1SessionLauncher>, std::string> {
    return std::make_unique<ScriptedLauncher>(result);
  };
}

// The fake daemon's reply to one PrepareSession: a session that runs
// `agent` in `dir` with QV_AGENT_OUT naming "<session id>.out" there.
std::string prepared_session(const std::string& session_id, const fs::path& agent,
                             const fs::path& dir) {
  qv_json::Value bytes = qv_json::Value::array();
  for (const unsigned char byte : agent.native())
    bytes.push(static_cast<std::uint64_t>(byte));
  qv_json::Value program = qv_json::Value::object();
  program.push("Unix", std::move(bytes));
  qv_json::Value argv = qv_json::Value::array();
  argv.push(std::move(program));
  qv_json::Value pair = qv_json::Value::array();
  pair.push("QV_AGENT_OUT");
  pair.push((dir / (session_id + ".out")).string());
  qv_json::Value env = qv_json::Value::array();
  env.push(std::move(pair));
  qv_json::Value session = qv_json::Value::object();
  session.push("session_id", session_id);
  session.push("recorder_socket_path", "/tmp/fake-recorder.sock");
  session.push("agent_argv", std::move(argv));
  session.push("env", std::move(env));
  session.push("working_dir", dir.string());
  session.push("workspace_path", nullptr);
  qv_json::Value ok = qv_json::Value::object();
  ok.push("Ok", std::move(session));
  return qv_json::to_compact(ok);
}

// One start of the fake daemon as it journalled it.
struct DaemonStart {
  pid_t pid = 0;
  Texts args;
  std::vector<std::pair<std::string, std::string>> env;

  [[nodiscard]] Texts values_of(std::string_view name) const {
    Texts values;
    for (const auto& [key, value] : env) {
      if (key == name)
        values.push_back(value);
    }
    return values;
  }
};

// A submission against a fake daemon that the launch client starts through
// the fake `qv`, with QV_HOME (and so the pid file, the socket and the log)
// in a directory of the test's own.
class DaemonLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(agent_) << "#!/bin/sh\n"
                             "pwd > \"$QV_AGENT_OUT.part\"\n"
                             "mv \"$QV_AGENT_OUT.part\" \"$QV_AGENT_OUT\"\n"
                             "exec cat > /dev/null\n";
    fs::permissions(agent_, fs::perms::owner_all);
    write_script(1);
  }

  void TearDown() override {
    const auto children = qv_testkit::children_of_this_process();
    for (const DaemonStart& start : starts()) {
      if (std::ranges::find(children, start.pid) != children.end()) {
        ::kill(start.pid, SIGKILL);
        EXPECT_TRUE(qv_testkit::process_ends_within(start.pid, 10s));
      }
    }
  }

  // The daemon answers `sessions` PrepareSession requests with sessions
  // S-0, S-1, ...
  void write_script(std::size_t sessions) {
    qv_json::Value rules = qv_json::Value::array();
    for (std::size_t index = 0; index < sessions; ++index) {
      qv_json::Value fields = qv_json::Value::object();
      fields.push("result_json", prepared_session("S-" + std::to_string(index), agent_, dir()));
      qv_json::Value rule = qv_json::Value::object();
      rule.push("fields", std::move(fields));
      rules.push(std::move(rule));
    }
    qv_json::Value by_variant = qv_json::Value::object();
    by_variant.push("PrepareSession", std::move(rules));
    qv_json::Value script = qv_json::Value::object();
    script.push("rules", std::move(by_variant));
    std::ofstream(dir() / "script.json") << qv_json::to_compact(script);
  }

  [[nodiscard]] fs::path dir() const { return home_.path(); }
  [[nodiscard]] fs::path pid_file() const { return dir() / "server.pid"; }

  [[nodiscard]] std::vector<DaemonStart> starts() const {
    std::vector<DaemonStart> all;
    std::ifstream in(dir() / "starts.jsonl");
    for (std::string line; std::getline(in, line);) {
      const auto value = qv_json::parse(line);
      if (!value) {
        ADD_FAILURE() << "a start line is not JSON: " << line;
        continue;
      }
      DaemonStart start;
      start.pid = static_cast<pid_t>(value->find("pid")->as_unsigned());
      for (const auto& arg : value->find("args")->as_array())
        start.args.push_back(arg.as_string());
      for (const auto& pair : value->find("env")->as_array())
        start.env.emplace_back(pair.as_array().at(0).as_string(),
                               pair.as_array().at(1).as_string());
      all.push_back(std::move(start));
    }
    return all;
  }

  // The request variants the daemon received, in order.
  [[nodiscard]] Texts requests() const {
    Texts variants;
    std::ifstream in(dir() / "journal.jsonl");
    for (std::string line; std::getline(in, line);)
      variants.push_back(qv_json::parse(line)->find("variant")->as_string());
    return variants;
  }

  [[nodiscard]] SubmissionResult submit(TaskLaunchParams params,
                                        DaemonLaunchSettings settings = {}) const {
    return block_on_launch(std::make_shared<DaemonRpcLaunchClient>(std::move(settings)),
                           std::move(params));
  }

  qv_testkit::TempDir home_{"qv-launch"};
  fs::path agent_ = dir() / "agent.sh";
  qv_testkit::FakeQv qv_;
  qv_testkit::ScopedEnv qv_home_{"QV_HOME", dir().string()};
  qv_testkit::ScopedEnv qv_bin_{"QV_BACKGROUND_QV_BIN", qv_.program().string()};
  qv_testkit::ScopedEnv pid_file_{"QV_DAEMON_PID_FILE", nullptr};
  qv_testkit::ScopedEnv control_sock_{"QV_DAEMON_CONTROL_SOCK", nullptr};
  qv_testkit::ScopedEnv socket_dir_{"QV_SOCKET_DIR", nullptr};
  qv_testkit::ScopedEnv no_autospawn_{"QV_DAEMON_CLIENT_NO_AUTOSPAWN", nullptr};
  qv_testkit::ScopedEnv in_process_{"QV_DAEMON_INPROC", nullptr};
  qv_testkit::ScopedEnv script_{"QV_FAKE_DAEMON_SCRIPT", (dir() / "script.json").string()};
  qv_testkit::ScopedEnv journal_{"QV_FAKE_DAEMON_JOURNAL", (dir() / "journal.jsonl").string()};
  qv_testkit::ScopedEnv starts_{"QV_FAKE_DAEMON_STARTS", (dir() / "starts.jsonl").string()};
};

// On a real tmux: the private server of the test.
class DaemonLaunchOnTmux : public DaemonLaunch {
 protected:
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

  // Every tagged pane of the server as "<@qv_session_id> <@qv_task_id>"; the
  // launcher tags a pane with the task id of its agent instance.
  [[nodiscard]] Texts tagged_panes() const {
    Texts panes;
    const std::string listing =
        tmux_->query({"list-panes", "-a", "-F", "#{@qv_session_id} #{@qv_task_id}"});
    for (const std::string_view line : qv_base::split_lines(listing)) {
      if (line != " ")
        panes.emplace_back(line);
    }
    return panes;
  }

  [[nodiscard]] std::string agent_output(const std::string& session_id) const {
    return qv_testkit::file_once_written(dir() / (session_id + ".out"));
  }

  std::optional<qv_testkit::PrivateTmux> tmux_;
};

TEST_F(DaemonLaunchOnTmux, ATaskFromTheLauncherStartsTheDaemonAndOpensItsAgentPane) {
  const view_model::LauncherViewModel model =
      view_model::LauncherViewModel::fixture_with_autocomplete(
          view_model::fixture_autocomplete_snapshot());
  auto params = model.build_task_launch_params("Fix the crash");
  ASSERT_TRUE(params);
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
  EXPECT_NE(std::ranges::find(sent, "RegisterExternalSession"), sent.end());
  EXPECT_TRUE(fs::exists(qv_server::paths::daemon_client_lock_path(pid_file())));
}

TEST_F(DaemonLaunchOnTmux, ThreeCopiesOpenThreeTaggedPanesThroughTheRunningDaemon) {
  write_script(4);
  TaskLaunchParams params = task_of(3);
  params.split_mode = qv_core::task_manager::SplitMode::Horizontal;
  // A first submission starts the daemon; the second finds it running.
  ASSERT_EQ(submit(task_of(1)), SubmissionResult{});
  EXPECT_EQ(submit(std::move(params)), SubmissionResult{});

  EXPECT_EQ(starts().size(), 1u) << "the daemon started once";
  for (const std::string session : {"S-1", "S-2", "S-3"})
    EXPECT_EQ(agent_output(session), dir().string() + "\n") << session;
  EXPECT_EQ(tagged_panes(), (Texts{"T T", "T-0 T", "T-1 T", "T-2 T"}));
}

TEST_F(DaemonLaunchOnTmux, AnUnavailableMultiplexerFailsOnlyOnceTheDaemonIsConnected) {
  qv_testkit::TempDir empty_bin;
  const qv_testkit::ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_EQ(submit(task_of(1)),
            SubmissionResult(std::unexpected("Tier-1 session launcher multiplexer 'tmux' is not "
                                             "available")));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(qv_server::pidfile::daemon_instance_running(pid_file()));
  EXPECT_TRUE(requests().empty()) << "no session was asked for";
}

TEST_F(DaemonLaunch, TheDaemonGetsItsCommandLineAndBothPathVariables) {
  // An empty pid-file variable counts as unset: the daemon gets the default
  // path, appended after the empty value the process has.
  const qv_testkit::ScopedEnv empty_pid_file("QV_DAEMON_PID_FILE", "");
  const qv_testkit::ScopedEnv socket("QV_DAEMON_CONTROL_SOCK", (dir() / "control.sock").string());
  EXPECT_EQ(
      submit(task_of(1), {.build_launcher = scripted({TaskLaunchResult::Success{{"S"}, {}}})}),
      SubmissionResult{});

  const std::vector<DaemonStart> started = starts();
  ASSERT_EQ(started.size(), 1u);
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
  const qv_testkit::ScopedEnv disabled("QV_DAEMON_CLIENT_NO_AUTOSPAWN", "");
  EXPECT_EQ(submit(task_of(1), {.daemon_timeout = 200ms}),
            SubmissionResult(std::unexpected(std::string(kEnsurePrefix) +
                                             "timed out waiting for daemon PID file at " +
                                             pid_file().string())));
  EXPECT_TRUE(qv_.calls().empty());
  EXPECT_FALSE(fs::exists(qv_server::paths::daemon_client_lock_path(pid_file())));
}

TEST_F(DaemonLaunch, ALockHeldPastTheDeadlineTimesOut) {
  const fs::path lock_path = qv_server::paths::daemon_client_lock_path(pid_file());
  const qv_base::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const auto guard = qv_base::FlockGuard::try_lock(held, qv_base::LockMode::exclusive);
  ASSERT_TRUE(guard && *guard);
  EXPECT_EQ(submit(task_of(1), {.daemon_timeout = 300ms}),
            SubmissionResult(std::unexpected(std::string(kEnsurePrefix) +
                                             "timed out waiting for daemon client lock " +
                                             lock_path.string())));
  EXPECT_TRUE(qv_.calls().empty());
}

TEST_F(DaemonLaunch, AnEmptyToolFailsThroughTheDaemonClient) {
  const qv_testkit::ScopedEnv empty_tool("QV_BACKGROUND_QV_BIN", "");
  const SubmissionResult result = submit(task_of(1), {.daemon_timeout = 2s});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(kEnsurePrefix)) << result.error();
  EXPECT_TRUE(starts().empty());
}

TEST_F(DaemonLaunch, EachLaterStepFailsWithItsOwnText) {
  const auto builder_failure =
      []() -> std::expected<std::unique_ptr<Tier1SessionLauncher>, std::string> {
    return std::unexpected(std::string("building Tier-1 session launcher multiplexer Zellij: no"));
  };
  struct Case {
    std::string_view name;
    SessionLauncherBuilder builder;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"builder", builder_failure, "building Tier-1 session launcher multiplexer Zellij: no"},
      {"launch", scripted({TaskLaunchResult::Failure{"All task launches failed: x"}}),
       "Tier-2 session launch failed: All task launches failed: x"},
      {"no session", scripted({TaskLaunchResult::Success{{}, {dir()}}}),
       "Tier-2 session launcher succeeded without reporting a session id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(submit(task_of(1), {.build_launcher = c.builder}),
              SubmissionResult(std::unexpected(c.error)))
        << c.name;
  }
  EXPECT_EQ(starts().size(), 1u) << "the daemon keeps running between submissions";
}

TEST_F(DaemonLaunch, ALockThatCannotBeMadeFailsWithItsPath) {
  std::ofstream(dir() / "plain") << "not a directory";
  fs::create_directory(dir() / "locked.pid.lock");
  struct Case {
    fs::path pid_file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir() / "plain" / "server.pid",
       "failed to create daemon client lock directory " + (dir() / "plain").string()},
      {dir() / "locked.pid",
       "failed to open daemon client lock " + (dir() / "locked.pid.lock").string()},
  };
  for (const Case& c : cases) {
    const qv_testkit::ScopedEnv pid_file("QV_DAEMON_PID_FILE", c.pid_file.string());
    EXPECT_EQ(submit(task_of(1)),
              SubmissionResult(std::unexpected(std::string(kEnsurePrefix) + c.error)));
  }
  EXPECT_TRUE(qv_.calls().empty());
}

}  // namespace
}  // namespace qv_background
