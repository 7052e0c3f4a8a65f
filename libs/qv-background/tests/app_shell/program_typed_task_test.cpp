// A task typed into the running qv-background program, end to end: under a
// private Xvfb, XTest presses the coding shortcut, types a prompt and
// presses Return; the launcher starts the fake unified daemon through the
// fake `qv`, asks it for the session, opens the agent's pane in the test's
// own tmux server, and hides.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/launcher_hotkeys.hpp"
#include "app_shell/program_session_fixture.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

// With the program `run` started, waits until it is resident, shows its
// launcher with the coding shortcut and types `task` and Return into it:
// the launcher, to watch it after, or what went wrong on the way.
std::expected<LauncherWindowView, std::string> type_task_into_launcher(const ProgramHome& home,
                                                                       ProgramRun& run,
                                                                       const std::string& display,
                                                                       std::string_view task) {
  if (!started_resident(home, run))
    return std::unexpected("the program never became resident:\n" + run.errors());
  auto launcher = LauncherWindowView::find(display, run);
  if (!launcher)
    return std::unexpected(launcher.error().with_causes() + "\n" + run.errors());
  auto typer = qv_testkit::XTestTyper::connect(display, {});
  if (!typer)
    return std::unexpected(typer.error().with_causes());
  (*typer)->press_key("space", kCodingKeys);
  if (!launcher->takes_keyboard())
    return std::unexpected("the launcher never took the keyboard:\n" + run.errors());
  (*typer)->type_text(std::string(task) + "\n");
  return std::move(*launcher);
}

TEST(QvBackgroundProgramTypedTask, TheCodingShortcutAPromptAndReturnOpenTheAgentsPane) {
  if (!qv_testkit::find_program("tmux"))
    GTEST_SKIP() << "needs tmux on PATH";
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const std::string& display = (*server)->display();
  const ProgramHome home;
  const ProgramSessions sessions(home);
  ProgramRun run = sessions.start(home, display, "typed");
  auto launcher = type_task_into_launcher(home, run, display, "Fix the crash");
  ASSERT_TRUE(launcher) << launcher.error();

  // The pane ran the session's command, in the session's directory.
  const OpenedTask task = opened_task_pane(sessions, run);
  EXPECT_EQ(task.description, "Fix the crash") << "the typed prompt, whole";
  EXPECT_TRUE(launcher->hides());

  EXPECT_EQ(sessions.daemon.starts().size(), 1u);
  const auto qv_calls = home.qv.calls();
  ASSERT_EQ(qv_calls.size(), 1u);
  EXPECT_EQ(qv_calls[0].arguments, (Texts{"--log-file", (home.qv_home() / "server.log").string(),
                                          "daemon", "serve", "--daemon-child"}));
  const std::vector<qv_json::Value> registered =
      sessions.daemon.requests_of("RegisterExternalSession");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(text_of(registered[0], "session_id"), task.task_id);
  EXPECT_EQ(text_of(registered[0], "multiplexer"), "tmux");
  EXPECT_TRUE(run.running()) << "the launcher stays resident after a task";
}

// The launcher's row has room for one line; standard error, the program's
// log, gets the failure with every cause beneath it.
TEST(QvBackgroundProgramTypedTask, ASubmissionThatFailsLogsItsWholeErrorChain) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const std::string& display = (*server)->display();
  const ProgramHome home;
  const std::string missing_tool = (home.dir.path() / "no-such-qv").string();
  ProgramRun run(home, {}, display, "failed-submission", {"QV_BACKGROUND_QV_BIN=" + missing_tool},
                 {"QV_DAEMON_CLIENT_NO_AUTOSPAWN"});
  auto launcher = type_task_into_launcher(home, run, display, "Fix the crash");
  ASSERT_TRUE(launcher) << launcher.error();

  const std::string_view logged = "qv-background submission failed: ";
  const auto failure_line = [&]() -> std::optional<std::string> {
    for (const std::string& line : lines_of(run.errors()))
      if (line.starts_with(logged))
        return line;
    return std::nullopt;
  };
  ASSERT_TRUE(
      qv_testkit::eventually([&] { return failure_line() || !run.running(); }, kProgramHangGuard));
  ASSERT_TRUE(failure_line()) << run.errors();
  EXPECT_EQ(*failure_line(), std::string(logged) +
                                 "ensuring unified daemon is running: spawning detached daemon "
                                 "child: starting the qv tool \"" +
                                 missing_tool +
                                 "\" that QV_BACKGROUND_QV_BIN names: No such file or directory "
                                 "(os error 2)");
  EXPECT_TRUE(launcher->takes_keyboard()) << "a failed task leaves the launcher up";
  EXPECT_TRUE(run.running());
}

}  // namespace
}  // namespace qv_background::testing
