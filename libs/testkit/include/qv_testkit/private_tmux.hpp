#pragma once
// A tmux server of one test's own, so that no test ever reaches a tmux
// server of the user's.
//
// For its lifetime it points the environment of this process (and so of
// every tmux the code under test starts) at a private directory:
// TMUX_TMPDIR (so "-L <name>" lands in its "tmux-<uid>" directory), HOME and
// XDG_CONFIG_HOME (no user configuration is read), TMUX_TEST_SOCKET a fresh
// socket name, SHELL /bin/sh; and it unsets TMUX, TMUX_PANE and NEXTEST (not
// inside tmux, no test guard) and the backend's size, time-out and session
// settings. The server is started by whoever first needs it, the code under
// test or the test itself; the test's own commands address it by path with
// `tmux -S`:
//
//   qv_testkit::PrivateTmux server;
//   ... code under test runs "tmux -L $TMUX_TEST_SOCKET new-session ..." ...
//   EXPECT_EQ(server.query({"display-message", "-p", "-t", "qv", "#{session_name}"}), "qv");
//
// Destruction kills the server and waits until its process has ended.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

class PrivateTmux {
 public:
  PrivateTmux();
  PrivateTmux(const PrivateTmux&) = delete;
  PrivateTmux& operator=(const PrivateTmux&) = delete;
  ~PrivateTmux();

  // The private directory: TMUX_TMPDIR, HOME and XDG_CONFIG_HOME.
  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // TMUX_TEST_SOCKET: the name the code under test passes after "-L".
  [[nodiscard]] const std::string& socket_name() const noexcept { return socket_name_; }
  // Where tmux puts that socket.
  [[nodiscard]] std::filesystem::path socket_path() const;

  struct Reply {
    int status = -1;  // raw wait status; -1 when tmux could not be run
    std::string out;
    std::string err;

    [[nodiscard]] bool ok() const noexcept { return status == 0; }
  };
  // Runs "tmux -S <socket_path()> <args...>" for at most 10 seconds.
  [[nodiscard]] Reply tmux(const std::vector<std::string>& args) const;
  // The standard output of a tmux command that must succeed, without its
  // final line feed; a failure fails the test and answers empty text.
  [[nodiscard]] std::string query(const std::vector<std::string>& args) const;
  // Whether the server answers.
  [[nodiscard]] bool running() const;

  // Kills the server, if it runs, and waits up to 10 seconds for its process
  // to end; a server that survives fails the test.
  void kill_server();

 private:
  TempDir dir_;
  std::string socket_name_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

}  // namespace qv_testkit
