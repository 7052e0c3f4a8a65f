#pragma once
// A task taken through the running qv-background program to its agent
// panes: the fake unified daemon that the program's launch client starts
// through the fake `qv`, the private tmux server the panes open in, and the
// launcher window as another X client sees it.
//
//   const ProgramHome home;
//   ProgramSessions sessions(home);
//   ProgramRun run = sessions.start(home, display, "typed");
//   auto launcher = LauncherWindowView::find(display, run);
//   ... press the coding shortcut, then wait for launcher->takes_keyboard() ...
//   EXPECT_EQ(sessions.daemon.agent_output("S-0", kProgramHangGuard), ...);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/program_fixture.hpp"
#include "fake_daemon_sessions.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_json/value.hpp"
#include "qv_testkit/display/window_observer.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace qv_background::testing {

// The daemon and the tmux server of one program run. Declared before the
// run, it outlives it: then the daemon the run left behind is killed, and
// the tmux server with its panes.
struct ProgramSessions {
  explicit ProgramSessions(const ProgramHome& home);
  ProgramSessions(const ProgramSessions&) = delete;
  ProgramSessions& operator=(const ProgramSessions&) = delete;
  ~ProgramSessions();

  // The program under the home's environment plus the daemon's script and
  // journals and the private tmux server, with the daemon started on the
  // first submission (the home alone keeps it from starting), plus
  // `extra_environment` (NAME=value entries).
  [[nodiscard]] ProgramRun start(const ProgramHome& home, const std::string& display,
                                 const std::string& name, std::vector<std::string> arguments = {},
                                 const std::vector<std::string>& extra_environment = {}) const;

  FakeDaemonSessions daemon;
  qv_testkit::PrivateTmux tmux;
};

// A text member of a JSON object; empty when it is missing.
[[nodiscard]] std::string text_of(const qv_json::Value& object, std::string_view key);

// The one task a run submitted, once its agent has run in its pane.
struct OpenedTask {
  std::string description;  // the prompt, as the launcher asked the daemon for the session
  std::string task_id;
};

// Waits until the agent of the daemon's first session has run (in the
// session's directory) and the launcher has tagged its pane with the task;
// fails the test where that never happens or the daemon prepared other than
// one session.
[[nodiscard]] OpenedTask opened_task_pane(const ProgramSessions& sessions, ProgramRun& run);

// The launcher window of a running program, seen from another X connection.
class LauncherWindowView {
 public:
  // Waits until the program has made its launcher window (hidden at first);
  // why there is none when it never does or the program ends first.
  [[nodiscard]] static std::expected<LauncherWindowView, qv_base::ErrorChain> find(
      const std::string& display, ProgramRun& run);

  // Waits until the launcher is on screen with the keyboard focus, so that
  // what is typed next reaches it; whether it got there.
  [[nodiscard]] bool takes_keyboard() const;
  // Waits until the launcher is off screen; whether it got there.
  [[nodiscard]] bool hides() const;

 private:
  LauncherWindowView(std::unique_ptr<qv_testkit::XWindowObserver> observer, std::uint64_t window)
      : observer_(std::move(observer)), window_(window) {}

  std::unique_ptr<qv_testkit::XWindowObserver> observer_;
  std::uint64_t window_ = 0;
};

}  // namespace qv_background::testing
