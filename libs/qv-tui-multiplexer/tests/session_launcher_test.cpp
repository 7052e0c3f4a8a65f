/*
 * Checks how SessionLauncher turns a task request into running sessions. A ScriptedTaskManager
 * prepares each session and records its registration, while the launcher places the session in a
 * window or a split. One fixture uses a real tmux and a shell script as the agent, then reads back
 * its output file, the panes and their options; the other uses a StubBackend whose set answers and
 * recorded requests show the placement choices. Both launch() helpers run the launcher's coroutine
 * to its end before they return, but a real agent writes its output in its own time and has to be
 * waited for.
 */
#include "qv_tui_multiplexer/session_launcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_core_testing/scripted_task_manager.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "stub_backend.hpp"
#include "tmux_fixture.hpp"

namespace qv_tui_multiplexer_tests {
namespace {

namespace fs = std::filesystem;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::PreparedSession;
using qv_core::task_manager::SplitMode;
using qv_core::task_manager::TaskLaunchParams;
using qv_core::task_manager::TaskLaunchResult;
using qv_core_testing::ScriptedTaskManager;
using qv_tui_multiplexer::session_launcher::SessionLauncher;
using Texts = std::vector<std::string>;

// The tier is set on purpose: the first tmux test shows that it is absent from the choice given
// for preparation and present in the registered one.
AgentChoice choice(AgentSoftware software, std::uint64_t count) {
  AgentChoice agent;
  agent.agent.software = software;
  agent.model = "model-a";
  agent.count = count;
  agent.tier = "fast";
  agent.display_name = "Agent A";
  return agent;
}

// With the task id "T", a single session is called "T" and several are called "T-0", "T-1" and so
// on.
TaskLaunchParams request(std::vector<AgentChoice> agents) {
  TaskLaunchParams params;
  params.task_id = "T";
  params.description = "fix the login page";
  params.models = std::move(agents);
  return params;
}

// Pairs every id with the same directory, as run_agent puts all its sessions in one. The
// directories are built first because `ids` is moved from afterwards.
TaskLaunchResult success(Texts ids, const fs::path& dir) {
  std::vector<fs::path> dirs(ids.size(), dir);
  return {TaskLaunchResult::Success{std::move(ids), std::move(dirs)}};
}

TaskLaunchResult failure(std::string message) {
  return {TaskLaunchResult::Failure{std::move(message)}};
}

// Every session the task manager prepares runs `agent` with `arguments`
// after it, in `dir`, with QV_AGENT_OUT naming "<session id>.out" there.
ScriptedTaskManager::Preparer run_agent(fs::path agent, fs::path dir, Texts arguments = {}) {
  // The lambda owns its copies, so it can be called for every session after run_agent has
  // returned. The task id it gets is already the session's own, such as "T-1", so each agent
  // writes to a file of its own.
  return [agent = std::move(agent), dir = std::move(dir),
          arguments = std::move(arguments)](const TaskLaunchParams& params) {
    PreparedSession session;
    session.session_id = params.task_id;
    session.agent_argv = {agent.string()};
    session.agent_argv.insert(session.agent_argv.end(), arguments.begin(), arguments.end());
    session.env = {{"QV_AGENT_OUT", (dir / (params.task_id + ".out")).string()}};
    session.working_dir = dir;
    return session;
  };
}

// On a real tmux: the agent is a script that writes its working directory
// and its arguments, one a line, to $QV_AGENT_OUT, then stays, as an agent
// does, so the pane it runs in can be read back.
class SessionLauncherOnTmux : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before going on.
    if (IsSkipped())
      return;
    // The script writes to a ".part" file and then renames it, so a reader that waits for the
    // output never sees half of it. The final cat blocks on the pane's input and keeps the pane
    // alive. The temporary stream closes at the end of this statement, so the script is complete
    // before anything runs it.
    std::ofstream(agent_) << "#!/bin/sh\n"
                             "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                             " > \"$QV_AGENT_OUT.part\"\n"
                             "mv \"$QV_AGENT_OUT.part\" \"$QV_AGENT_OUT\"\n"
                             "exec cat > /dev/null\n";
    // The script is started by its path, so it needs the execute bit.
    fs::permissions(agent_, fs::perms::owner_all);
  }

  TaskLaunchResult launch(ScriptedTaskManager& manager, TaskLaunchParams params) {
    const SessionLauncher launcher(std::make_unique<qv_mux::tmux::TmuxMultiplexer>(
        qv_mux::tmux::TmuxMultiplexer::from_environment()));
    // The manager belongs to the test, so the shared pointer gets a deleter that does nothing. The
    // launcher is gone when this function returns, before the manager is.
    const std::shared_ptr<const ScriptedTaskManager> shared(&manager, [](auto*) {});
    asio::io_context io;
    return qv_testkit::run_awaitable(io,
                                     launcher.launch_via_task_manager(shared, std::move(params)));
  }

  // The agent is a process of its own, so its file may appear only after launch() has returned.
  [[nodiscard]] std::string agent_output(const std::string& session_id) const {
    return qv_testkit::file_once_written(dir_.path() / (session_id + ".out"));
  }

  // The panes of `window` as "<@qv_session_id> <@qv_task_id> <title>" lines.
  [[nodiscard]] Texts tagged_panes(const std::string& window) const {
    // The first instance of a task "T" with several sessions reads "T-0 T qv-task-T-0": session
    // id, task id, title.
    const std::string listing = server_.query(
        {"list-panes", "-t", window, "-F", "#{@qv_session_id} #{@qv_task_id} #{pane_title}"});
    Texts panes;
    for (const auto line : qv_base::split_lines(listing))
      panes.emplace_back(line);
    return panes;
  }

  qv_testkit::TempDir dir_;
  // Initialised from `dir_`, which must therefore stay declared before it.
  fs::path agent_ = dir_.path() / "agent.sh";
};

// Follows one session the whole way: what was asked of the task manager, what was registered, and
// what tmux then says of the window and the pane.
TEST_F(SessionLauncherOnTmux, OneAgentRunsInADressedWindowOfItsTaskAndIsRegistered) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path(), {"--resume"}));
  const TaskLaunchResult result = launch(manager, request({choice(AgentSoftware::Claude, 1)}));

  EXPECT_EQ(result, success({"T"}, dir_.path()));
  EXPECT_EQ(agent_output("T"), dir_.path().string() + "\n--resume\n");

  const auto prepared = manager.preparations();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0].task_id, "T");
  // Preparation gets the choice without its tier, while the registration checked below keeps
  // "fast".
  AgentChoice single = choice(AgentSoftware::Claude, 1);
  single.tier.reset();
  EXPECT_EQ(prepared[0].models, std::vector<AgentChoice>{single});

  const auto registrations = manager.registrations();
  ASSERT_EQ(registrations.size(), 1u);
  const auto& registered = registrations[0];
  EXPECT_EQ(registered.session_id, "T");
  EXPECT_EQ(registered.reserved, 0u);
  EXPECT_EQ(registered.multiplexer, "tmux");
  EXPECT_EQ(registered.agent, choice(AgentSoftware::Claude, 1)) << "the choice as requested";

  const std::string& window = registered.window_id;
  EXPECT_EQ(show(window, "#{window_name}"), "qv-task-T");
  EXPECT_EQ(option("-w", window, "automatic-rename"), "off");
  EXPECT_EQ(option("-w", window, "allow-rename"), "off");
  EXPECT_EQ(option("-w", window, "window-style"), "bg=colour238");
  EXPECT_EQ(option("-w", window, "window-active-style"), "bg=colour238");
  // The mouse option belongs to the session, so it is read from "qv" and not from the window.
  EXPECT_EQ(option("", "qv", "mouse"), "on");
  EXPECT_EQ(tagged_panes(window), Texts{"T T qv-task-T"});
  EXPECT_EQ(option("-p", registered.pane_id, "remain-on-exit"), "on");
  // Read through the registered pane id, which shows that the registration names the very pane
  // that was tagged.
  EXPECT_EQ(show(registered.pane_id, "#{@qv_session_id}"), "T");
}

// The last four bytes of "task-8f3a" are "8f3a", so the title "Fix login" gives "Fix login [8f3a]"
// in place of a "qv-task-" name.
TEST_F(SessionLauncherOnTmux, ATitledTaskNamesItsWindowWithTheLastFourBytesOfTheSession) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  TaskLaunchParams params = request({choice(AgentSoftware::Claude, 1)});
  params.task_id = "task-8f3a";
  params.title = "Fix login";
  ASSERT_EQ(launch(manager, params), success({"task-8f3a"}, dir_.path()));
  EXPECT_EQ(show(manager.registrations().at(0).window_id, "#{window_name}"), "Fix login [8f3a]");
}

// A count of 3 on one choice makes the sessions T-0 to T-2, each with its own pane and
// registration but all in one window.
TEST_F(SessionLauncherOnTmux, InstancesOfOneChoiceShareTheTaskWindow) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  TaskLaunchParams params = request({choice(AgentSoftware::Codex, 3)});
  params.split_mode = SplitMode::Horizontal;
  EXPECT_EQ(launch(manager, params), success({"T-0", "T-1", "T-2"}, dir_.path()));

  const auto registrations = manager.registrations();
  ASSERT_EQ(registrations.size(), 3u);
  const std::string window = registrations[0].window_id;
  for (const auto& registered : registrations) {
    EXPECT_EQ(registered.window_id, window);
    EXPECT_EQ(agent_output(registered.session_id), dir_.path().string() + "\n");
  }
  EXPECT_EQ(tagged_panes(window),
            (Texts{"T-0 T qv-task-T-0", "T-1 T qv-task-T-1", "T-2 T qv-task-T-2"}));
  // The shared window carries the name of its first session, and the later ones do not rename it.
  EXPECT_EQ(show(window, "#{window_name}"), "qv-task-T-0");
  // Stacked, since Horizontal splits go below; listed top to bottom in launch
  // order above, so each split went below the pane placed just before it.
  EXPECT_EQ(server_.query({"list-panes", "-t", window, "-F", "#{pane_left}"}), "0\n0\n0");
}

// Choices with different software form an arena, which needs every session. T-0 starts and T-1
// does not, so the answer is a failure that counts 1 of 2 and names both the started session and
// the error.
TEST_F(SessionLauncherOnTmux, AnArenaWithoutItsSecondAgentFails) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  manager.fail_preparation("T-1", "no workspace");
  const auto result =
      launch(manager, request({choice(AgentSoftware::Claude, 1), choice(AgentSoftware::Codex, 1)}));
  EXPECT_EQ(result, failure("Arena launch incomplete: started 1/2 session(s) (T-0); errors: "
                            "Failed to prepare session for T-1: no workspace"));
  EXPECT_EQ(agent_output("T-0"), dir_.path().string() + "\n") << "the started agent keeps running";
}

// Differs from the arena test only in that both choices name the same software. A partial start
// then counts as a success that lists just T-0, and the error goes to the log instead of the
// answer.
TEST_F(SessionLauncherOnTmux, TheSameAgentTwiceIsNoArenaAndSucceedsWithWhatStarted) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  manager.fail_preparation("T-1", "no workspace");
  const auto result = launch(
      manager, request({choice(AgentSoftware::Claude, 1), choice(AgentSoftware::Claude, 1)}));
  EXPECT_EQ(result, success({"T-0"}, dir_.path()));
  EXPECT_TRUE(
      logged("Some tasks failed to launch: Failed to prepare session for T-1: no workspace"));
}

// With nothing tried there are no errors to join, so the message ends right after its colon.
TEST_F(SessionLauncherOnTmux, ARequestWithoutAgentsStartsNothing) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  EXPECT_EQ(launch(manager, request({})), failure("All task launches failed: "));
  EXPECT_EQ(manager.calls(), 0u);
  EXPECT_FALSE(server_.running()) << "no tmux was asked for anything";
}

// A registration that fails takes nothing away from the result. The refused attempt is recorded
// too, hence two registrations.
TEST_F(SessionLauncherOnTmux, ASessionWhoseRegistrationFailsStillCountsAsLaunched) {
  ScriptedTaskManager manager(run_agent(agent_, dir_.path()));
  manager.fail_registration("T-1", "daemon gone");
  const auto result = launch(manager, request({choice(AgentSoftware::Gemini, 2)}));
  EXPECT_EQ(result, success({"T-0", "T-1"}, dir_.path()));
  EXPECT_EQ(manager.registrations().size(), 2u);
}

TEST_F(SessionLauncherOnTmux, AgentArgumentsReachThePaneAsTheyWere) {
  // Each argument would change if a shell read it unquoted: a lone quote, double spaces, a
  // variable and backticks, a command separator, an empty word. The last one mixes a valid
  // two-byte character with two bytes that are not UTF-8.
  const Texts arguments = {"it's", "two  words",           "$HOME and `id`", "say \"hi\"; exit",
                           "",     "caf\xC3\xA9 \xFF\xFE!"};
  ScriptedTaskManager manager(run_agent(agent_, dir_.path(), arguments));
  ASSERT_EQ(launch(manager, request({choice(AgentSoftware::Claude, 1)})),
            success({"T"}, dir_.path()));
  // The empty argument shows as a blank line. The bytes FF and FE each arrive as one U+FFFD, while
  // the valid "é" before them is unchanged.
  EXPECT_EQ(agent_output("T"), dir_.path().string() +
                                   "\nit's\ntwo  words\n$HOME and `id`\nsay \"hi\"; exit\n\n"
                                   "café \uFFFD\uFFFD!\n");
}

// On the tests' own backend: the placement rules no real tool shows on demand.
class SessionLauncherPlacement : public ::testing::Test {
 protected:
  // Moves `backend_` into the launcher, so a test sets its answers beforehand and launches once.
  TaskLaunchResult launch(TaskLaunchParams params) {
    auto owned = std::make_unique<StubBackend>(std::move(backend_));
    const StubBackend& backend = *owned;
    const SessionLauncher launcher(std::move(owned));
    const std::shared_ptr<const ScriptedTaskManager> shared(&manager_, [](auto*) {});
    asio::io_context io;
    auto result =
        qv_testkit::run_awaitable(io, launcher.launch_via_task_manager(shared, std::move(params)));
    // The launcher owns the backend and destroys it on return, so its records are copied out here
    // while the reference is still valid.
    windows_opened_ = backend.windows_opened;
    splits_ = backend.splits;
    return result;
  }

  // Used only for comparing paths; the fixture creates nothing there.
  const fs::path dir_ = "/work/agents";
  StubBackend backend_;
  // The session id is put into the command and the directory, so each recorded request shows which
  // session it was for. The environment is left empty, which the first test below relies on.
  ScriptedTaskManager manager_{[this](const TaskLaunchParams& params) {
    PreparedSession session;
    session.session_id = params.task_id;
    session.agent_argv = {"agent", params.task_id};
    session.working_dir = dir_ / params.task_id;
    return session;
  }};
  std::vector<StubBackend::Request> windows_opened_;
  std::vector<StubBackend::Request> splits_;
};

// T-0 opens win-1 with the pane win-1.0, T-1 splits win-1.0 and gets p1, and T-2 splits p1 and
// gets p2.
TEST_F(SessionLauncherPlacement, LaterSessionsSplitThePanePlacedJustBeforeThem) {
  backend_.split_answers = {"p1", "p2"};
  TaskLaunchParams params = request({choice(AgentSoftware::Codex, 3)});
  params.split_mode = SplitMode::Vertical;
  const auto result = launch(params);

  EXPECT_EQ(result, (TaskLaunchResult{TaskLaunchResult::Success{
                        {"T-0", "T-1", "T-2"}, {dir_ / "T-0", dir_ / "T-1", dir_ / "T-2"}}}));
  // No pane of this process to split: the first session gets a new window,
  // unwrapped and undressed since the backend is not tmux.
  ASSERT_EQ(windows_opened_.size(), 1u);
  // The window is opened under a title made from the task id, not from the session id T-0.
  EXPECT_EQ(windows_opened_[0].title, "qv-task-T");
  EXPECT_EQ(windows_opened_[0].command, "agent T-0");
  EXPECT_EQ(windows_opened_[0].env, std::nullopt) << "no environment, not an empty one";
  ASSERT_EQ(splits_.size(), 2u);
  EXPECT_EQ(splits_[0].window, "win-1");
  EXPECT_EQ(splits_[0].target, "win-1.0");
  EXPECT_EQ(splits_[1].target, "p1");
  for (const auto& split : splits_) {
    EXPECT_EQ(split.direction, qv_mux_core::SplitDirection::Vertical);
    // Each split asks for half of the pane it divides, whatever the number of sessions, so three
    // sessions are not given equal shares.
    EXPECT_EQ(split.percent, 50);
  }
  EXPECT_EQ(splits_[1].command, "agent T-2");
  EXPECT_EQ(splits_[1].cwd, dir_ / "T-2");
  const auto registrations = manager_.registrations();
  ASSERT_EQ(registrations.size(), 3u);
  EXPECT_EQ(registrations[2].multiplexer, "stub");
  // The registered pane is the one the backend answered for that session's split.
  EXPECT_EQ(registrations[2].pane_id, "p2");
}

// A failed window leaves no pane to split, so T-1 opens a window of its own instead of splitting,
// which makes two requests. The answer joins both errors with "; ", and nothing is registered.
TEST_F(SessionLauncherPlacement, UntilOnePlacementSucceedsEachSessionTriesAFreshLayout) {
  backend_.new_window = std::unexpected(qv_mux_core::MuxError::command_failed("no server"));
  const auto result = launch(request({choice(AgentSoftware::Codex, 2)}));
  EXPECT_EQ(result, failure("All task launches failed: "
                            "Failed to create task layout for T-0: multiplexer error: command "
                            "failed: no server; "
                            "Failed to create task layout for T-1: multiplexer error: command "
                            "failed: no server"));
  EXPECT_EQ(windows_opened_.size(), 2u);
  EXPECT_TRUE(manager_.registrations().empty());
}

// T-0 gets win-1.0, the split for T-1 fails, and T-2 splits win-1.0 again and gets p2. All three
// come from one choice, so the partial start is a success without T-1.
TEST_F(SessionLauncherPlacement, AFailedSplitKeepsTheLastPaneForTheNextSession) {
  backend_.split_answers = {std::unexpected(qv_mux_core::MuxError::command_failed("too small")),
                            "p2"};
  const auto result = launch(request({choice(AgentSoftware::Codex, 3)}));
  EXPECT_EQ(
      result,
      (TaskLaunchResult{TaskLaunchResult::Success{{"T-0", "T-2"}, {dir_ / "T-0", dir_ / "T-2"}}}));
  ASSERT_EQ(splits_.size(), 2u);
  EXPECT_EQ(splits_[1].target, "win-1.0");
  // The request leaves the split mode at its default, which reaches the backend as Auto.
  EXPECT_EQ(splits_[0].direction, qv_mux_core::SplitDirection::Auto);
}

}  // namespace
}  // namespace qv_tui_multiplexer_tests
