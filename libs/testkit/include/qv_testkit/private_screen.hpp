#pragma once
// GNU Screen sessions of one test's own, in a socket directory no other
// test, and no session of the user's, shares.
//
// For its lifetime it points the environment of this process (and so of
// every screen the code under test starts) at a private directory: HOME,
// SCREEN_TEST_DIR (a 0700 socket directory inside it, which the code under
// test hands to screen as SCREENDIR), SCREENRC and SYSSCREENRC /dev/null (no
// configuration is read), SHELL /bin/sh; and it unsets SCREENDIR, STY,
// WINDOW and the backend's time-out. start_session() starts a detached
// session and sets STY to it, as screen does for the programs in its
// windows:
//
//   qv_testkit::PrivateScreen screen;
//   screen.start_session();
//   ... code under test runs "screen -S $STY -X ..." ...
//   EXPECT_EQ(screen.windows().at(0).title, "sh");
//
// Destruction quits every session in the directory and waits until their
// processes have ended.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

class PrivateScreen {
 public:
  PrivateScreen();
  PrivateScreen(const PrivateScreen&) = delete;
  PrivateScreen& operator=(const PrivateScreen&) = delete;
  ~PrivateScreen();

  // HOME: the private directory.
  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // SCREEN_TEST_DIR: where the sessions' sockets live.
  [[nodiscard]] std::filesystem::path socket_dir() const { return dir_.path() / "sockets"; }

  // Starts the detached session `name`, waits until it answers and sets STY
  // to its "<pid>.<name>", which it answers; a failure fails the test and
  // answers empty text.
  std::string start_session(const std::string& name = "qv-test");

  struct Reply {
    int status = -1;  // raw wait status; -1 when screen could not be run
    std::string out;
    std::string err;

    [[nodiscard]] bool ok() const noexcept { return status == 0; }
  };
  // Runs the real "screen <args...>" on the private socket directory for at
  // most 10 seconds.
  [[nodiscard]] Reply screen(const std::vector<std::string>& args) const;

  struct Window {
    std::string number;
    std::string title;

    friend bool operator==(const Window&, const Window&) = default;
  };
  // The windows of the session STY, in screen's order; a failure fails the
  // test and answers none.
  [[nodiscard]] std::vector<Window> windows() const;

  // The "<pid>.<name>" of every session in the directory.
  [[nodiscard]] std::vector<std::string> sessions() const;
  // Quits every session and waits up to 10 seconds for each to end; one
  // that survives fails the test.
  void quit_sessions();

 private:
  TempDir dir_;
  std::filesystem::path program_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  std::optional<ScopedEnv> sty_;
};

}  // namespace qv_testkit
