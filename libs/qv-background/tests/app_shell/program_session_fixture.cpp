#include "app_shell/program_session_fixture.hpp"

#include "qv_testkit/eventually.hpp"

namespace qv_background::testing {

namespace {

// The window's title, which is all another client can know it by.
constexpr std::string_view kLauncherTitle = "Quorvel";

}  // namespace

ProgramSessions::ProgramSessions(const ProgramHome& home) : daemon(home.dir.path() / "daemon") {}

ProgramSessions::~ProgramSessions() {
  tmux.kill_server();
  daemon.stop_daemons();
}

ProgramRun ProgramSessions::start(const ProgramHome& home, const std::string& display,
                                  const std::string& name, std::vector<std::string> arguments,
                                  const std::vector<std::string>& extra_environment) const {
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
  return ProgramRun(home, std::move(arguments), display, name, environment,
                    {"QV_DAEMON_CLIENT_NO_AUTOSPAWN"});
}

std::expected<LauncherWindowView, std::string> LauncherWindowView::find(const std::string& display,
                                                                        ProgramRun& run) {
  auto observer = qv_testkit::XWindowObserver::connect(display);
  if (!observer)
    return std::unexpected(observer.error());
  std::optional<std::uint64_t> window;
  const bool found = qv_testkit::eventually(
      [&] {
        window = (*observer)->top_level_titled(kLauncherTitle);
        return window.has_value() || !run.running();
      },
      kProgramHangGuard);
  if (!found || !window)
    return std::unexpected("the program made no window titled \"" + std::string(kLauncherTitle) +
                           "\"" + (run.running() ? "" : " before it ended"));
  return LauncherWindowView(std::move(*observer), *window);
}

bool LauncherWindowView::takes_keyboard() const {
  return qv_testkit::eventually(
      [&] { return observer_->viewable(window_) && observer_->focused() == window_; },
      kProgramHangGuard);
}

bool LauncherWindowView::hides() const {
  return qv_testkit::eventually([&] { return !observer_->viewable(window_); }, kProgramHangGuard);
}

}  // namespace qv_background::testing
