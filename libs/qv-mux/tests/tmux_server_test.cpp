// Running commands against the private tmux server, waiting for sessions,
// asking about clients, and removing the sockets of dead servers.

#include "qv_mux/tmux_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/pty_child.hpp"
#include "tmux_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux_core::MuxError;
using qv_mux_tmux_tests::TmuxTest;

using Strings = std::vector<std::string>;

// A clock whose every reading is a second later than the one before, as if
// each attempt between two readings took a second.
class SlowAttemptsClock final : public qv_base::Clock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
    // The first reading is 0 s, the second 1 s, and so on. Time on this clock moves by being read
    // and by nothing else.
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(readings_++);
  }
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override { return {}; }
  // A pause is only counted. It takes no real time and does not move the clock, so the number of
  // sleeps shows how many attempts were followed by another.
  void sleep_for(std::chrono::nanoseconds /*duration*/) override { ++sleeps_; }

  [[nodiscard]] int sleeps() const noexcept { return sleeps_; }

 private:
  // Mutable because now() is const in the interface but has to advance the count.
  mutable int readings_ = 0;
  int sleeps_ = 0;
};

// Leaves a socket file nobody listens on, as a crashed server does.
void plant_dead_socket(const fs::path& path) {
  const qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The braces above filled the address with zeros, and the last byte is left alone, so the path
  // stays NUL-terminated. A path longer than the field would be cut short.
  path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  // Binding is what creates the file. There is no listen call, and closing the descriptor does not
  // remove the file, so later connections to it are refused. A failed ASSERT ends only this
  // helper, not the test that called it.
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << path;
}

// Unlike TmuxPanes, this fixture starts no session. Each test decides for itself whether a server
// is there to answer.
class TmuxServer : public TmuxTest {};

TEST_F(TmuxServer, AFailingCommandCarriesTmuxsErrorOutputUnchanged) {
  const auto result =
      qv_mux::tmux::run_tmux_command(server_.socket_name(), Strings{"list-sessions"});
  ASSERT_FALSE(result);
  // tmux's own words, as the same command run by hand gets them, final
  // line feed included.
  const std::string tmux_error = server_.tmux({"list-sessions"}).err;
  // This guards the comparison below: if the sample had no final line feed, equality would not
  // show that the backend keeps it.
  ASSERT_TRUE(tmux_error.ends_with('\n')) << tmux_error;
  EXPECT_EQ(result.error(), MuxError::command_failed("tmux list-sessions failed: " + tmux_error));
  EXPECT_TRUE(logged("tmux command failed"));
}

TEST_F(TmuxServer, OutputIsTrimmed) {
  start_session();
  // tmux prints the spaces around the format as well. They and the final line feed must be gone
  // from the result.
  EXPECT_EQ(qv_mux::tmux::run_tmux_command(server_.socket_name(),
                                           Strings{"display-message", "-p", "  #{session_name} "}),
            "qv");
}

TEST_F(TmuxServer, AvailabilityAndVersionComeFromTmuxItself) {
  const auto tmux = backend();
  EXPECT_TRUE(tmux.is_available());
  std::string reported = server_.tmux({"-V"}).out;
  // The output of -V is a program name, a space, the version and a line feed. Cutting after the
  // first space and dropping the last character leaves the version alone.
  reported = reported.substr(reported.find(' ') + 1);
  reported.pop_back();
  EXPECT_EQ(tmux.version(), reported);
}

TEST_F(TmuxServer, ASessionThatAnswersIsReadyAtOnce) {
  start_session("work");
  qv_testkit::ManualClock clock;
  const auto started = clock.now();
  EXPECT_TRUE(qv_mux::tmux::wait_for_session_ready(server_.socket_name(), "work", clock));
  // The manual clock moves only when the code under test sleeps on it, so an unchanged reading
  // means there was no pause.
  EXPECT_EQ(clock.now(), started) << "it waited before the first attempt";
}

TEST_F(TmuxServer, AMissingSessionIsGivenUpAfterFiftyAttempts) {
  qv_testkit::ManualClock clock;
  const auto started = clock.now();
  EXPECT_FALSE(qv_mux::tmux::wait_for_session_ready(server_.socket_name(), "work", clock));
  // 49 pauses of 100 ms between 50 attempts: the 7 seconds never ran out.
  EXPECT_EQ(clock.now() - started, 4900ms);
}

TEST_F(TmuxServer, SlowAttemptsAreGivenUpAtSevenSeconds) {
  SlowAttemptsClock clock;
  EXPECT_FALSE(qv_mux::tmux::wait_for_session_ready(server_.socket_name(), "work", clock));
  // Readings at 1 s, 2 s, ... after the start: the one at 7 s ends it.
  EXPECT_EQ(clock.sleeps(), 6);
}

TEST_F(TmuxServer, AttachmentIsTheClientCountOfThatSession) {
  EXPECT_FALSE(qv_mux::tmux::is_session_attached(server_.socket_name(), "qv"))
      << "no server answers";
  start_session("qv");
  // "qv" is a prefix of this name, and tmux accepts a prefix as a session target. A client on the
  // longer name must not make the shorter one count as attached.
  start_session("qv-other");
  EXPECT_FALSE(qv_mux::tmux::is_session_attached(server_.socket_name(), "qv"));

  const std::string socket = server_.socket_path().string();
  // A tmux client needs a terminal to attach, so it runs in a child process on a pseudo-terminal.
  qv_testkit::PtyChild client([&] {
    ::setenv("TERM", "xterm", 1);
    ::execlp("tmux", "tmux", "-S", socket.c_str(), "attach-session", "-t", "qv-other", nullptr);
    // Reached only if execlp fails, since on success it does not return. 127 is the shell's status
    // for a command that was not found.
    return 127;
  });
  ASSERT_TRUE(qv_testkit::eventually([&] {
    return qv_mux::tmux::is_session_attached(server_.socket_name(), "qv-other");
  })) << client.output();
  EXPECT_FALSE(qv_mux::tmux::is_session_attached(server_.socket_name(), "qv"));

  // Detaching ends the attach-session process normally. The wait below is bounded, so a client
  // that stayed attached would fail the test and not hang it.
  ASSERT_TRUE(server_.tmux({"detach-client", "-s", "qv-other"}).ok());
  EXPECT_EQ(client.wait_for_exit(10s), 0);
}

class TmuxSocketCleanup : public TmuxTest {
 protected:
  [[nodiscard]] fs::path socket_dir() const { return server_.socket_path().parent_path(); }
};

TEST_F(TmuxSocketCleanup, RemovesOnlyTheSocketsOfDeadServersOwnedByThisUser) {
  start_session();  // the live server; tmux makes the socket directory
  const fs::path dir = socket_dir();
  plant_dead_socket(dir / "dead");
  std::ofstream(dir / "plain") << "not a socket\n";
  fs::create_directory(dir / "subdir");
  const qv_testkit::TempDir elsewhere;
  plant_dead_socket(elsewhere.path() / "target");
  // Followed, the link would look like a dead socket. Neither the link nor its target outside the
  // directory may be removed.
  fs::create_symlink(elsewhere.path() / "target", dir / "link");
  // Only root can give a file to another user, so the case of a foreign socket is tried only when
  // the tests run as root.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    plant_dead_socket(dir / "theirs");
    ASSERT_EQ(::lchown((dir / "theirs").c_str(), 65534, 65534), 0);
  }

  qv_mux::tmux::cleanup_stale_tmux_sockets();

  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dead")));
  EXPECT_TRUE(logged("Removing stale socket"));
  // The live server's socket lies in the same directory as the dead one, so the cleanup has to
  // tell them apart by whether a server answers.
  EXPECT_TRUE(server_.running());
  EXPECT_TRUE(logged("Socket is active with running server"));
  // symlink_status looks at the entry itself and does not follow it. The link is thus checked on
  // its own, and its target separately below.
  for (const char* kept : {"plain", "subdir", "link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target"));
  if (as_root) {
    EXPECT_TRUE(fs::exists(dir / "theirs")) << "another user's socket was touched";
  }
  EXPECT_TRUE(logged("Stale socket cleanup completed"));
}

TEST_F(TmuxSocketCleanup, AMissingDirectoryIsNothingToDo) {
  // fs::remove takes away an empty directory only, which is enough because this test starts no
  // server. If the directory is not there, it does nothing.
  fs::remove(socket_dir());
  qv_mux::tmux::cleanup_stale_tmux_sockets();
  EXPECT_TRUE(logged("Socket directory does not exist, nothing to clean up"));
}

}  // namespace
