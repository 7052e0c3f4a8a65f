// The tmux backend's settings and texts, and the outcomes that need a tmux
// that misbehaves: none installed, one that hangs, and the socket each
// setting selects (recorded by a fake tmux, since a real one would start
// servers under those names).

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux/tmux.hpp"
#include "qv_mux/tmux_server.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace {

using qv_mux::tmux::TerminalSize;
using qv_mux::tmux::TmuxMultiplexer;
using qv_mux_core::MuxError;
using qv_testkit::ScopedEnv;

using Strings = std::vector<std::string>;

TEST(TmuxSettings, CommandTimeoutIsWholeSecondsWithAnOptionalPlus) {
  // 15 is the default for whatever is not a positive whole number. The last value is 2 to the
  // power of 64, one more than an unsigned 64-bit number can hold, and it has to fall back to 15
  // instead of wrapping round to 0.
  const struct {
    const char* value;
    std::uint64_t secs;
  } cases[] = {
      {nullptr, 15}, {"20", 20},  {"+20", 20}, {"0", 15},    {"20s", 15},
      {"-5", 15},    {" 20", 15}, {"", 15},    {"\xff", 15}, {"18446744073709551616", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // A null value stands for a variable that is not set. The setting is undone at the end of each
    // round, so the cases do not affect one another.
    const ScopedEnv setting("QV_TMUX_COMMAND_TIMEOUT_SECS", c.value);
    EXPECT_EQ(qv_mux::tmux::tmux_command_timeout(), c.secs);
  }
}

class DetachedSize : public qv_mux_testing::FakeToolTest {};

TEST_F(DetachedSize, ReadsColumnsByRowsAndWarnsOfAnythingElse) {
  // Spaces, a capital X and plus signs are accepted. One bad part spoils the whole setting:
  // "200x0" gives 400 by 300, not 200 by 300. 70000 is refused too, being more than the 65535 that
  // sixteen bits can hold.
  const struct {
    const char* value;
    TerminalSize size;
    bool warned;
  } cases[] = {
      {nullptr, {400, 300}, false},     {"200x50", {200, 50}, false},
      {" 200 X 50 ", {200, 50}, false}, {"+200x+50", {200, 50}, false},
      {"200x0", {400, 300}, true},      {"200", {400, 300}, true},
      {"70000x50", {400, 300}, true},   {"200x50x3", {400, 300}, true},
      {"-200x50", {400, 300}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    const ScopedEnv setting("QV_MUX_TMUX_SIZE", c.value);
    // The log keeps the events of earlier cases, so a warning shows only as growth during this
    // one. An unset variable gives the default size without a warning.
    const std::size_t events_before = logs().events().size();
    EXPECT_EQ(qv_mux::tmux::detached_session_size(), c.size);
    EXPECT_EQ(logs().events().size() > events_before, c.warned);
  }
  EXPECT_TRUE(logged("ignoring malformed QV_MUX_TMUX_SIZE; expected COLUMNSxROWS"));
}

TEST(TmuxArgs, RedactionHidesTheValueAfterEachDashE) {
  // The cut is at the first equals sign, so "A=1=2" becomes "A=<redacted>" with nothing of "1=2"
  // left. An argument without one is taken for a name and stays readable, and with no name before
  // the sign only the mark remains. A final -e with nothing after it is left as it is.
  const struct {
    Strings args;
    Strings redacted;
  } cases[] = {
      {{"new-window", "-e", "EDITOR=vim", "-n", "x"},
       {"new-window", "-e", "EDITOR=<redacted>", "-n", "x"}},
      {{"-e", "=v"}, {"-e", "<redacted>"}},
      {{"-e", ""}, {"-e", "<redacted>"}},
      {{"-e", "PLAIN"}, {"-e", "PLAIN=<redacted>"}},
      {{"-e", "A=1=2"}, {"-e", "A=<redacted>"}},
      {{"send-keys", "-e"}, {"send-keys", "-e"}},
      // The replaced argument is not read as a flag again.
      {{"-e", "-e", "A=1"}, {"-e", "-e=<redacted>", "A=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(qv_mux::tmux::redact_tmux_args(c.args), c.redacted);
  }
}

TEST(TmuxArgs, DeadServerIsToldFromTheErrorText) {
  // The phrases are found anywhere in the text and in any case of letters. A missing session is
  // the answer of a live server and must not count as dead: session creation, tested further down,
  // is retried for a dead server only.
  const struct {
    std::string_view text;
    bool dead;
  } cases[] = {
      {"No server running on /tmp/tmux-501/quorvel", true},
      {"error connecting to /tmp/tmux-501/quorvel (Connection refused)", true},
      {"server exited unexpectedly", true},
      {"FAILED TO CONNECT TO SERVER", true},
      {"can't find session: qv", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qv_mux::tmux::tmux_stderr_indicates_dead_server(c.text), c.dead);
  }
}

// The socket and session each setting selects, as the commands of a fake
// tmux record them.
class TmuxSocketSelection : public qv_mux_testing::FakeToolTest {
 protected:
  // A null member leaves its variable unset, so each call names only the settings it is about.
  struct Setting {
    const char* test_socket = nullptr;
    const char* nextest = nullptr;
    const char* qv_socket = nullptr;
    const char* test_session = nullptr;
  };

  // The "-L" name and the "-t" target of list_windows under `setting`.
  std::pair<std::string, std::string> selected(const Setting& setting) {
    const qv_testkit::PrivateTmux isolated;
    // The settings are made after the private tmux, so they have the last word on their variables.
    // Destructors run in reverse order, so they are also undone before it.
    const ScopedEnv test_socket("TMUX_TEST_SOCKET", setting.test_socket);
    const ScopedEnv nextest("NEXTEST", setting.nextest);
    const ScopedEnv qv_socket("QV_TMUX_SOCKET", setting.qv_socket);
    const ScopedEnv test_session("TMUX_TEST_SESSION", setting.test_session);
    auto& tmux = fake_tool("tmux");
    // One test calls this helper many times and the fake keeps all its calls, so the new call is
    // found by the count taken before it.
    const std::size_t calls_before = tmux.calls().size();
    EXPECT_TRUE(TmuxMultiplexer::from_environment().list_windows(std::nullopt));
    const Strings args = tmux.calls().at(calls_before).args();
    EXPECT_EQ(args.at(0), "-L");
    // In the recorded arguments, 0 is "-L", 1 the socket name, 2 the command, 3 "-t" and 4 its
    // target.
    return {args.at(1), args.at(4)};
  }
};

TEST_F(TmuxSocketSelection, TestSocketThenGuardThenProductSettingThenDefault) {
  using Selected = std::pair<std::string, std::string>;
  EXPECT_EQ(selected({}), Selected("quorvel", "qv"));
  // This has to be checked before NEXTEST is set alone below. The log keeps its events, so
  // afterwards the message would be found.
  EXPECT_FALSE(logged(
      "tmux socket requested under NEXTEST without TMUX_TEST_SOCKET; using the isolated socket "
      "qv-test-guard to protect the user's sessions"));
  EXPECT_EQ(selected({.qv_socket = "mine"}), Selected("mine", "qv"));
  // An explicit test socket wins over both the guard and the product setting.
  EXPECT_EQ(selected({.test_socket = "t1", .nextest = "1", .qv_socket = "mine"}),
            Selected("t1", "qv"));
  EXPECT_EQ(selected({.test_socket = ""}), Selected("", "qv"));
  // The byte 0xff is not valid UTF-8. Such a value counts as not set, and the next setting in
  // order is used.
  EXPECT_EQ(selected({.test_socket = "\xff", .qv_socket = "mine"}), Selected("mine", "qv"));
  EXPECT_EQ(selected({.test_session = "work"}), Selected("quorvel", "work"));

  // Under NEXTEST the guard comes before QV_TMUX_SOCKET, so a test that forgot its own socket
  // cannot reach the one a user has configured.
  EXPECT_EQ(selected({.nextest = "1", .qv_socket = "mine"}), Selected("qv-test-guard", "qv"));
  EXPECT_TRUE(logged(
      "tmux socket requested under NEXTEST without TMUX_TEST_SOCKET; using the isolated socket "
      "qv-test-guard to protect the user's sessions"));
}

class TmuxMisbehaving : public qv_mux_testing::FakeToolTest {
 protected:
  qv_testkit::PrivateTmux isolated_;
  // Members are initialized in the order they are declared. This one reads the environment, so it
  // must stay below isolated_, which prepares it.
  TmuxMultiplexer tmux_ = TmuxMultiplexer::from_environment();
};

TEST_F(TmuxMisbehaving, WithoutTmuxEveryCommandIsNotAvailable) {
  // Only the fakes directory, which holds no tmux.
  const ScopedEnv path("PATH", fake_bin().dir().string());
  const MuxError not_available = MuxError::not_available("tmux");

  EXPECT_EQ(tmux_.run_tmux_command(Strings{"list-sessions"}).error(), not_available);
  EXPECT_TRUE(logged("tmux command not found"));
  EXPECT_FALSE(tmux_.is_available());
  EXPECT_EQ(tmux_.version(), std::nullopt);

  // The session check answers first; nothing is created after it.
  EXPECT_EQ(tmux_.open_window({}).error(), not_available);
  EXPECT_TRUE(logged("Failed to check tmux session status"));
  EXPECT_FALSE(logged("tmux session does not exist, creating new session"));

  // start_session reads the failed probe as a missing session, and then
  // reports the creation's error, without a retry.
  EXPECT_EQ(tmux_.start_session("work", "true", {}).error(), not_available);
  EXPECT_FALSE(
      logged("Detected stale tmux socket while creating session; cleaning up and retrying once"));
}

// A tmux whose first new-session for each name fails with `refusal`, and
// whose sessions exist once a later new-session made them.
std::string refusing_first_creation(std::string_view refusal) {
  // Each call of the fake is a new process, so marker files in QV_FAKE_STATE carry the state: the
  // first creation of a name leaves "refused-", the next one "created-". The loop takes the first
  // value after -t or -s once the command is known, so in "-L sock new-session ... -s own-live"
  // the name is own-live. Other commands succeed without output. The refusal is put between single
  // quotes and so must not contain one.
  return R"(cmd= name= prev=
for arg do
  case $arg in has-session|new-session) cmd=$arg ;; esac
  case $prev in -t|-s) [ -n "$cmd" ] && [ -z "$name" ] && name=$arg ;; esac
  prev=$arg
done
case $cmd in
  has-session)
    [ -e "$QV_FAKE_STATE/created-$name" ] && exit 0
    echo "can't find session: $name" >&2; exit 1 ;;
  new-session)
    if [ ! -e "$QV_FAKE_STATE/refused-$name" ]; then
      : > "$QV_FAKE_STATE/refused-$name"
      echo ')" +
         std::string(refusal) + R"(' >&2; exit 1
    fi
    : > "$QV_FAKE_STATE/created-$name" ;;
esac
exit 0
)";
}

TEST_F(TmuxMisbehaving, ACreationRefusedByADeadServerIsRetriedOnceAndNoOtherRefusalIs) {
  const struct {
    std::string_view refusal;
    bool dead;
  } cases[] = {
      // Refusals of a live server first: the log is checked as it grows.
      {"duplicate session", false},
      {"no server running on /tmp/tmux-1000/quorvel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // A different suffix for each case keeps its sessions, marker files and counts apart from
    // those of the other.
    const std::string suffix = c.dead ? "-dead" : "-live";
    auto& tmux = fake_tool("tmux").run(refusing_first_creation(c.refusal));
    const std::size_t calls_before = tmux.calls().size();

    // Two paths create sessions: open_window makes the backend's own session when it is missing,
    // and start_session makes the one it is given. The names differ because the fake refuses once
    // for each name.
    const TmuxMultiplexer own("own" + suffix, "sock");
    const auto opened = own.open_window({});
    const auto started = tmux_.start_session("work" + suffix, "true", {});

    std::map<std::string, int> creations;
    const auto calls = tmux.calls();
    // The calls of the earlier case are still recorded, so the count begins after them.
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(calls_before); call != calls.end();
         ++call) {
      const Strings args = call->args();
      // After "-L" and the socket name, index 2 is the command. In a creation, index 5 is the name
      // of the session.
      if (args.at(2) == "new-session")
        ++creations[args.at(5)];
    }
    // With a dead server the first creation is refused and the retry succeeds, which makes two.
    // After any other refusal the first attempt is also the last.
    const int expected = c.dead ? 2 : 1;
    EXPECT_EQ(creations["own" + suffix], expected);
    EXPECT_EQ(creations["work" + suffix], expected);
    EXPECT_EQ(logged("Detected stale tmux socket while ensuring session; cleaning up and retrying "
                     "once"),
              c.dead);
    EXPECT_EQ(logged("Detected stale tmux socket while creating session; cleaning up and retrying "
                     "once"),
              c.dead);
    // The fake answers the command for a new window with no output, so what open_window returns
    // after its retry is not judged here. The count and the log above cover it.
    if (c.dead) {
      EXPECT_TRUE(started) << started.error().to_string();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().text().find("duplicate session"), std::string::npos)
          << opened.error().to_string();
      ASSERT_FALSE(started);
      EXPECT_NE(started.error().text().find("duplicate session"), std::string::npos)
          << started.error().to_string();
    }
  }
}

TEST_F(TmuxMisbehaving, AHangIsCutAtTheTimeOutWithoutShowingEnvValues) {
  // One second in place of the default 15 keeps the test short, and the error text has to name it.
  const ScopedEnv timeout("QV_TMUX_COMMAND_TIMEOUT_SECS", "1");
  // With exec the hanging process is sleep itself. A shell waiting for sleep could be killed while
  // its child lived on and held the output pipes open. The first text has no line feed, to show
  // that output is reported even when cut off within a line.
  fake_tool("tmux").run("printf 'half a line'; printf 'warning\\n' >&2; exec sleep 30");

  const auto result =
      tmux_.run_tmux_command(Strings{"new-window", "-e", "API_TOKEN=s3cret-value", "-n", "x"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            MuxError::command_failed("tmux new-window -e API_TOKEN=<redacted> -n x timed out after "
                                     "1s; stdout: half a line; stderr: warning"));
  EXPECT_TRUE(logged("tmux command timed out"));
  // The full comparison above covers the error. This covers the log, where each field of each
  // event is searched, so the value must not appear in the arguments logged at the start or at the
  // time-out either.
  for (const auto& event : logs().events()) {
    for (const auto& field : event.fields)
      EXPECT_EQ(field.value.to_string().find("s3cret-value"), std::string::npos) << event.message;
  }
}

}  // namespace
