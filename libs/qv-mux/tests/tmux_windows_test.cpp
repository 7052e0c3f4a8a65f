// Windows of the tmux backend's session on a private server: opening them
// (with the session made on demand and environments of both sizes),
// listing, and focus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_mux/tmux_env.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_testkit/pty_child.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "tmux_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_mux::tmux::shell_single_quote;
using qv_mux_core::EnvVar;
using qv_mux_core::WindowId;
using qv_mux_tmux_tests::TmuxTest;
using qv_testkit::ScopedEnv;

using Windows = std::vector<WindowId>;

// Each test acts through backend() and then asks the tmux server itself, through show() or
// shown_eventually(), what came of it. Tests on this plain class begin with no session, so they
// see the backend create one or refuse before tmux starts. TmuxWindowEnvironment runs one round
// trip per environment size: build variables, open a window that dumps them, parse the dump, then
// search the log and the temporary directory. TmuxWindowList starts from a session with four named
// windows, and the indices its tests expect depend on the order in which SetUp makes them.
class TmuxWindows : public TmuxTest {};

TEST_F(TmuxWindows, OpeningAWindowCreatesTheMissingSessionDetached) {
  // Set before open_window() because the size is applied when the session is created, which
  // happens inside that call.
  const ScopedEnv size("QV_MUX_TMUX_SIZE", "200x50");
  const qv_testkit::TempDir window_dir;

  const auto window = backend().open_window({.title = "agents", .cwd = &window_dir.path()});

  ASSERT_TRUE(window) << window.error().to_string();
  // Index 1, because creating the session already made window 0.
  EXPECT_EQ(*window, "qv:1");
  EXPECT_TRUE(logged("tmux session created successfully"));
  // The session's first window got the size and this process's directory,
  // the new one its own directory.
  EXPECT_EQ(show("qv:0", "#{window_width}x#{window_height}"), "200x50");
  const std::string first_dir = fs::current_path().string();
  const std::string second_dir = window_dir.path().string();
  // tmux takes this path from the process running in the pane, which may not be up yet, so the
  // value is polled instead of read once.
  EXPECT_EQ(shown_eventually("qv:0.0", "#{pane_current_path}", first_dir), first_dir);
  EXPECT_EQ(shown_eventually("qv:1.0", "#{pane_current_path}", second_dir), second_dir);
  EXPECT_EQ(show("qv:1", "#{window_name}"), "agents");
  // Without focus it stays in the background.
  EXPECT_EQ(show("qv:", "#{window_index}"), "0");

  // The session exists by now, so this call only adds a window, even with no option set.
  const auto second = backend().open_window({});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "qv:2");
  EXPECT_TRUE(logged("tmux session already exists"));
}

// An environment whose measure (name + value + 5 per variable) is exactly
// `measure`, with values a shell or tmux could mangle.
std::vector<EnvVar> environment_measuring(std::size_t measure) {
  std::vector<EnvVar> env{
      {"QV_QUOTES", "it's \"quoted\""}, {"QV_DOLLAR", "$HOME and ${PATH} and `id`"},
      {"QV_SPACES", "  two  spaces  "}, {"QV_LINES", "first\nsecond"},
      {"QV_UNICODE", "é✓ ünïcode"},     {"QV_SECRET", "s3cret-token-value"},
  };
  const std::size_t used = qv_mux::tmux::env_measure(env);
  const std::string padding_name = "QV_PADDING";
  // The padding entry itself costs 10 for its name and 5 more, so the value gets what is left:
  // with 183 already used and a measure of 1536, that is 1338 letters. The measure must be at
  // least used + 15, or the unsigned subtraction wraps to a huge length.
  env.emplace_back(padding_name, std::string(measure - used - padding_name.size() - 5, 'p'));
  return env;
}

// Reads what `env -0` wrote: NAME=value entries ended by NUL.
std::map<std::string, std::string> parse_env_dump(const std::string& dump) {
  std::map<std::string, std::string> variables;
  std::size_t start = 0;
  // For "A=1\0B=x\0" the NULs are found at 3 and 7, and the search from 8 ends the loop. Newlines
  // inside a value are kept, and text after the last NUL is dropped.
  for (std::size_t end; (end = dump.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string entry = dump.substr(start, end - start);
    // Splitting at the first '=' lets a value contain more of them. An entry without one would be
    // stored with itself as the value, since npos + 1 wraps to 0.
    const std::size_t equals = entry.find('=');
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

class TmuxWindowEnvironment : public TmuxTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // Must stay declared before tmpdir_, whose initialiser reads its path.
  qv_testkit::TempDir tmp_{"qv-tmux-tmp"};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_P(TmuxWindowEnvironment, ThePaneGetsEveryValueExactly) {
  const std::size_t measure = GetParam();
  const std::vector<EnvVar> env = environment_measuring(measure);
  // Checks the helper first: an environment of another size could take the other route and leave
  // the intended one untested.
  ASSERT_EQ(qv_mux::tmux::env_measure(env), measure);
  const fs::path out = tmp_.path() / "env.dump";
  const std::string dump = qv_mux_testing::output_into(out, "env -0");

  const auto window = backend().open_window({.init_command = dump, .env = env});
  ASSERT_TRUE(window) << window.error().to_string();

  const auto variables = parse_env_dump(file_written_by_pane(out));
  // Only the variables passed in are compared, since the dump also holds what the pane inherited.
  // "<unset>" tells an absent variable from an empty one.
  for (const auto& [name, value] : env)
    EXPECT_EQ(variables.contains(name) ? variables.at(name) : "<unset>", value) << name;

  // Inline "-e" up to the limit, a launcher script above it; either way the
  // value never reaches a log, and no script is left behind.
  const auto events = logs().events();
  const auto new_window = std::ranges::find_if(
      events, [](const auto& event) { return event.message == "Running tmux new-window command"; });
  ASSERT_NE(new_window, events.end());
  const std::string args = new_window->field("args").value_or("");
  // The limit itself still counts as inline.
  const bool inline_env = measure <= qv_mux::tmux::kInlineEnvLimit;
  EXPECT_EQ(args.find("\"QV_SECRET=<redacted>\"") != std::string::npos, inline_env) << args;
  EXPECT_EQ(args.find("\"sh ") != std::string::npos, !inline_env) << args;
  EXPECT_FALSE(any_event_holds("s3cret-token-value"));
  for (const auto& entry : fs::directory_iterator(tmp_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("qv-env-")) << entry.path();
  // The pane outlives its command.
  EXPECT_TRUE(qv_testkit::eventually([&] { return show(*window + ".0", "#{pane_dead}") == "1"; }));
}

// The two sizes fall on different sides only while kInlineEnvLimit is 1536, so a change of that
// limit has to move them too.
INSTANTIATE_TEST_SUITE_P(InlineAndScript, TmuxWindowEnvironment, ::testing::Values(1536, 1537),
                         [](const auto& info) { return "measure_" + std::to_string(info.param); });

TEST_F(TmuxWindows, AnEnvironmentNameAShellCannotAssignIsRefused) {
  // Measures 8 + 2000 + 5 = 2013, more than either size in the suite above.
  const std::vector<EnvVar> env{{"BAD NAME", std::string(2000, 'x')}};
  const auto window = backend().open_window({.env = env});
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().kind(), qv_mux_core::MuxError::Kind::ConfigurationError);
  EXPECT_NE(window.error().text().find("\"BAD NAME\""), std::string::npos);
  EXPECT_FALSE(server_.running()) << "tmux ran before the refusal";
}

class TmuxWindowList : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    start_session();
    // "-d" keeps window 0 current, which the focus tests rely on. The names land on indices 1, 2
    // and 3 in this order.
    for (const char* name : {"qv-task-7", "editor", "x:y"})
      ASSERT_TRUE(server_.tmux({"new-window", "-d", "-t", "qv:", "-n", name}).ok());
    ASSERT_TRUE(server_.tmux({"rename-window", "-t", "qv:0", "shell"}).ok());
  }
};

TEST_F(TmuxWindowList, TheFilterMatchesTheNameUpToItsFirstColon) {
  // "task" shows that a filter need not match from the start of the name, and an empty filter
  // keeps all windows just as no filter does.
  const struct {
    std::optional<std::string_view> filter;
    Windows windows;
  } cases[] = {
      {std::nullopt, {"qv:0", "qv:1", "qv:2", "qv:3"}},
      {"task", {"qv:1"}},
      {"ed", {"qv:2"}},
      {"x", {"qv:3"}},
      {"y", {}},  // "x:y" is matched against "x" only
      {"", {"qv:0", "qv:1", "qv:2", "qv:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.value_or("<none>"));
    EXPECT_EQ(backend().list_windows(c.filter), c.windows);
  }
}

TEST_F(TmuxWindowList, WindowsOfAnotherSessionAreDropped) {
  // tmux resolves "-t qvx" to the only session it prefixes, "qvx-other";
  // its windows are not the backend's.
  start_session("qvx-other");
  const ScopedEnv session("TMUX_TEST_SESSION", "qvx");
  EXPECT_EQ(backend().list_windows(std::nullopt), Windows{});
}

TEST_F(TmuxWindowList, FocusWithoutAnAttachedClientRunsNothing) {
  const auto tmux = backend();
  ASSERT_TRUE(tmux.focus_window("qv:2"));
  ASSERT_TRUE(tmux.focus_pane("qv:2.0"));
  EXPECT_TRUE(logged("Skipping tmux focus_window for detached session"));
  EXPECT_TRUE(logged("Skipping tmux focus_pane for detached session"));
  EXPECT_EQ(show("qv:", "#{window_index}"), "0");

  // Asking for focus without a client is no error: the window is made and the current one stays.
  const auto window = tmux.open_window({.focus = true});
  ASSERT_TRUE(window);
  EXPECT_TRUE(logged("Created tmux window detached because the session has no attached client"));
  EXPECT_EQ(show("qv:", "#{window_index}"), "0");
}

TEST_F(TmuxWindowList, FocusWithAnAttachedClientSelects) {
  const std::string socket = server_.socket_path().string();
  // execlp() replaces the child on success, so 127 is returned only when tmux could not be
  // started.
  qv_testkit::PtyChild client([&] {
    ::setenv("TERM", "xterm", 1);
    ::execlp("tmux", "tmux", "-S", socket.c_str(), "attach-session", "-t", "qv", nullptr);
    return 127;
  });
  // Attaching takes a moment, and focus is skipped for a session without a client, so the backend
  // is not used until the server lists one.
  ASSERT_TRUE(qv_testkit::eventually([&] { return !server_.query({"list-clients"}).empty(); }))
      << client.output();
  const auto tmux = backend();

  const auto window = tmux.open_window({.focus = true});
  ASSERT_TRUE(window);
  EXPECT_EQ(show("qv:", "#{session_name}:#{window_index}"), *window);

  // The window just opened has index 4, so a current index of 2 can only come from this call.
  ASSERT_TRUE(tmux.focus_window("qv:2"));
  EXPECT_EQ(show("qv:", "#{window_index}"), "2");

  // Without focus the window stays behind even with a client attached.
  ASSERT_TRUE(tmux.open_window({}));
  EXPECT_EQ(show("qv:", "#{window_index}"), "2");

  // Detaching ends the client normally, which is why its exit status is 0.
  ASSERT_TRUE(server_.tmux({"detach-client", "-s", "qv"}).ok());
  EXPECT_EQ(client.wait_for_exit(10s), 0);
}

}  // namespace
