// start_session on a private server: with and without a terminal to attach,
// and from inside tmux.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux/tmux_env.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_mux_testing/stdin_from_null.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/pty_child.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "tmux_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::tmux::shell_single_quote;
using qv_mux::tmux::TmuxMultiplexer;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_testing::StdinFromNull;
using qv_mux_tmux_tests::TmuxTest;
using qv_testkit::ScopedEnv;

// The fixture starts no session, since creating one is what most of these tests are about.
// Commands given to start_session leave their results in files_.
class TmuxSessionStart : public TmuxTest {
 protected:
  qv_testkit::TempDir files_;
};

TEST_F(TmuxSessionStart, WithoutATerminalTheSessionIsCreatedGivenItsCommandAndLeftDetached) {
  // With a terminal as standard input, start_session would attach and block until someone
  // detached, so a run from a terminal needs this to finish.
  const StdinFromNull no_terminal;
  const fs::path out = files_.path() / "started";
  const std::vector<EnvVar> env{{"QV_ROLE", "agent one"}};

  const auto started =
      backend().start_session("work", qv_mux_testing::output_into(out, "printf %s \"$QV_ROLE\""),
                              {.cwd = &files_.path(), .env = env});

  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(file_written_by_pane(out), "agent one");
  // The file above has been written by now, so the shell is already running in its directory and
  // one reading is enough.
  EXPECT_EQ(show("work:0.0", "#{pane_current_path}"), files_.path().string());
  EXPECT_EQ(server_.query({"list-clients"}), "");
  EXPECT_TRUE(logged("Session does not exist – creating new detached session"));
  EXPECT_TRUE(
      logged("Current process stdio is not an interactive terminal; leaving tmux session detached "
             "instead of attempting attach"));
}

TEST_F(TmuxSessionStart, ALongEnvironmentReachesTheFirstShellThroughAScript) {
  const StdinFromNull no_terminal;
  const qv_testkit::TempDir tmp;
  // The temporary directory is set to an empty one of the test's own, so anything found in it
  // afterwards was left by start_session.
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // QV_LONG is there to make the environment too long for the short way. The command reads
  // QV_SHORT, to show that the rest of the environment arrives too.
  const std::vector<EnvVar> env{{"QV_LONG", std::string(1600, 'l')}, {"QV_SHORT", "s"}};
  const fs::path out = files_.path() / "short";

  ASSERT_TRUE(backend().start_session(
      "work", qv_mux_testing::output_into(out, "printf %s \"$QV_SHORT\""), {.env = env}));
  EXPECT_EQ(file_written_by_pane(out), "s");
  // This is checked as soon as the command's output is there, without a wait, so the script must
  // be gone before the initial command has finished.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the launcher script was left behind";
}

TEST_F(TmuxSessionStart, AnExistingSessionGetsNoCommand) {
  const StdinFromNull no_terminal;
  start_session("work");
  // If "exit" were sent, it would end the shell of the session's pane, which the check of the pane
  // at the end would notice.
  ASSERT_TRUE(backend().start_session("work", "exit", {}));
  EXPECT_TRUE(logged("Session already exists – will attach"));
  EXPECT_FALSE(logged("Sending initial command to session"));
  EXPECT_EQ(show("work:0.0", "#{pane_dead}"), "0");
}

TEST_F(TmuxSessionStart, ASessionThatNeverAnswersIsAnErrorAndGetsNoCommand) {
  // A hook ends every new session at once.
  start_session("keeper");
  // The keeper session was made before the hook and so escapes it. It keeps the server alive, and
  // the hook with it, since by default a tmux server ends with its last session.
  ASSERT_TRUE(server_.tmux({"set-hook", "-g", "session-created", "kill-session"}).ok());
  // The wait for the session runs on this clock, so giving up costs no real time.
  qv_testkit::ManualClock clock;
  const TmuxMultiplexer tmux("qv", server_.socket_name(), clock);

  const auto started = tmux.start_session("doomed", "true", {});

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            MuxError::command_failed("tmux session 'doomed' was created but did not become ready"));
  EXPECT_FALSE(logged("Sending initial command to session"));
}

TEST_F(TmuxSessionStart, InsideTmuxOnlyTheCommandIsSentAndItsFailureIgnored) {
  const ScopedEnv inside("TMUX", "");
  const auto tmux = backend();

  // Without a command there is nothing to do inside tmux, and no tmux command runs at all.
  ASSERT_TRUE(tmux.start_session("work", std::nullopt, {}));
  EXPECT_FALSE(logged("Executing tmux command"));

  // No server is running, so sending the command fails. The call still succeeds and leaves only a
  // log message.
  ASSERT_TRUE(tmux.start_session("work", "true", {}));
  EXPECT_TRUE(logged(
      "Could not send command to target session (session may not exist); ignoring because we "
      "are already inside a tmux session"));
  EXPECT_FALSE(server_.running()) << "a session was created from inside tmux";
}

TEST_F(TmuxSessionStart, OnATerminalItAttachesUntilTheUserDetaches) {
  const std::string socket = server_.socket_name();
  // On the child's pseudo-terminal start_session finds an interactive terminal and attaches. It
  // returns only when the client is gone, and its result becomes the exit status checked below.
  qv_testkit::PtyChild child([&] {
    ::setenv("TERM", "xterm", 1);
    return TmuxMultiplexer("qv", socket).start_session("work", std::nullopt, {}) ? 0 : 1;
  });
  // The client attaches in its own time, and a detach sent too early would find nobody to detach.
  ASSERT_TRUE(qv_testkit::eventually([&] {
    return server_.tmux({"list-clients", "-t", "work"}).out.find("work") != std::string::npos;
  })) << child.output();

  ASSERT_TRUE(server_.tmux({"detach-client", "-s", "work"}).ok());
  EXPECT_EQ(child.wait_for_exit(10s), 0) << child.output();
  EXPECT_TRUE(server_.running()) << "the session should outlive the attach";
}

}  // namespace
