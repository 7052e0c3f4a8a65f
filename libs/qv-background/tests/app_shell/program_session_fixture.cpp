/*
 * Runs the program against a daemon and a tmux server that belong to the test, and looks at its
 * launcher window as another X client would. The environment for a run is put together from the
 * daemon's, the tmux server's and the test's own entries. Once a task is opened, its description
 * and identifier are read back from the request the daemon received and compared with the tagged
 * panes. The waits end when their condition holds or the hang guard runs out.
 */
#include "app_shell/program_session_fixture.hpp"

#include <gtest/gtest.h>

#include "qv_base/try.hpp"
#include "qv_json/parse.hpp"
#include "qv_testkit/eventually.hpp"

namespace qv_background::testing {

namespace {

// The window's title, which is all another client can know it by.
constexpr std::string_view kLauncherTitle = "Quorvel";

}  // namespace

ProgramSessions::ProgramSessions(const ProgramHome& home) : daemon(home.dir.path() / "daemon") {}

ProgramSessions::~ProgramSessions() {
  // A tmux server is a process of its own and lives on when its clients are killed, so ending the
  // program would not end it. The same care is taken for the daemons.
  tmux.kill_server();
  daemon.stop_daemons();
}

ProgramRun ProgramSessions::start(const ProgramHome& home, const std::string& display,
                                  const std::string& name, std::vector<std::string> arguments,
                                  const std::vector<std::string>& extra_environment) const {
  // Order matters in this list: of two entries with one name the later wins, so the tmux entries
  // override the daemon's and the test's extras override both.
  std::vector<std::string> environment = daemon.environment();
  // What PrivateTmux gives this process, given to the program instead:
  // its panes' server is the test's own.
  environment.insert(environment.end(), {
                                            "TMUX_TMPDIR=" + tmux.dir().string(),
                                            "TMUX_TEST_SOCKET=" + tmux.socket_name(),
                                            "XDG_CONFIG_HOME=" + tmux.dir().string(),
                                            "SHELL=/bin/sh",
                                        });
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  // The home forbids starting a daemon on demand; that entry is taken out for these runs.
  // ProgramRun cannot be copied or moved, so it has to be built directly in the return statement.
  return ProgramRun(home, std::move(arguments), display, name, environment,
                    {"QV_DAEMON_CLIENT_NO_AUTOSPAWN"});
}

// A missing member, one that is not a string and an empty string all give the same empty result.
std::string text_of(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

OpenedTask opened_task_pane(const ProgramSessions& sessions, ProgramRun& run) {
  EXPECT_EQ(sessions.daemon.agent_output("S-0", kProgramHangGuard),
            sessions.daemon.dir().string() + "\n")
      << run.errors();
  const std::vector<qv_json::Value> prepared = sessions.daemon.requests_of("PrepareSession");
  // The ASSERT macros return without a value and cannot be used in a function with a result, so
  // each expectation is followed by its own check and an early return of an empty task.
  EXPECT_EQ(prepared.size(), 1u) << run.errors();
  if (prepared.empty())
    return {};
  // The parameters travel as JSON text inside a JSON string, so they need a second parse.
  const auto params = qv_json::parse(text_of(prepared[0], "params_json"));
  EXPECT_TRUE(params) << "PrepareSession without its parameters";
  if (!params)
    return {};
  // The identifier from the request is what the panes are checked against: for a task T the wait
  // below wants exactly one tagged pane, reading "T T".
  OpenedTask task{.description = text_of(*params, "description"),
                  .task_id = text_of(*params, "task_id")};
  // One agent instance of the task.
  EXPECT_TRUE(qv_testkit::eventually(
      [&] { return tagged_panes(sessions.tmux) == Texts{task.task_id + " " + task.task_id}; },
      kProgramHangGuard))
      << ::testing::PrintToString(tagged_panes(sessions.tmux));
  return task;
}

std::expected<LauncherWindowView, qv_base::ErrorChain> LauncherWindowView::find(
    const std::string& display, ProgramRun& run) {
  // If the display cannot be reached, QV_TRY returns that error to the caller at once.
  auto observer = QV_TRY(qv_testkit::XWindowObserver::connect(display));
  std::optional<std::uint64_t> window;
  const bool found = qv_testkit::eventually(
      [&] {
        // Looked up anew on each poll, since the window appears some time after the program
        // starts. Stopping when the program ends saves waiting out the guard.
        window = observer->top_level_titled(kLauncherTitle);
        return window.has_value() || !run.running();
      },
      kProgramHangGuard);
  // `found` is also true when the program ended without a window, so the window is checked as
  // well. The error says which of the two it was.
  if (!found || !window)
    return std::unexpected(qv_base::ErrorChain("the program made no window titled \"" +
                                               std::string(kLauncherTitle) + "\"" +
                                               (run.running() ? "" : " before it ended")));
  return LauncherWindowView(std::move(observer), *window);
}

bool LauncherWindowView::takes_keyboard() const {
  // Both conditions must hold in the same poll: a window can be visible while the keyboard focus
  // is still elsewhere.
  return qv_testkit::eventually(
      [&] { return observer_->viewable(window_) && observer_->focused() == window_; },
      kProgramHangGuard);
}

bool LauncherWindowView::hides() const {
  return qv_testkit::eventually([&] { return !observer_->viewable(window_); }, kProgramHangGuard);
}

}  // namespace qv_background::testing
