// The Windows Terminal backend against a fake "wt": the command lines of new
// tabs and splits, the values "wt" would otherwise split at ";", the
// refusals that run nothing, and the version banner.

#include "qv_mux/windows_terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::windows_terminal::WindowsTerminalMultiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using Args = std::vector<std::string>;

// Each test calls the backend while a fake "wt" records the arguments it was started with, then
// compares those arguments or the returned result with literals. A reply queued with then()
// answers the next run of the tool, so it has to be queued before the call it is meant for. Once
// the queue is used up, the fake succeeds and prints nothing.
class WindowsTerminal : public qv_mux_testing::FakeToolTest {
 protected:
  WindowsTerminal() { wt(); }
  qv_testkit::FakeTool& wt() { return fake_tool("wt"); }
  // Needs at least one recorded call, since back() on an empty list is undefined.
  Args last_args() { return wt().calls().back().args(); }

  const WindowsTerminalMultiplexer mux_;
};

TEST_F(WindowsTerminal, NewTabsRunTheirFirstCommandElseTheProfileElsePowershell) {
  const fs::path dir = "/home/me/work";
  // Without a title the window id is "wt:" plus the process id; the backend runs inside the test
  // process, so getpid() here gives the same number.
  const std::string pid = std::to_string(::getpid());
  struct Case {
    qv_mux_core::WindowOptions options;
    Args argv;
    std::string id;
  };
  // The first case has no init_command, so the profile "P" becomes the command; in the third,
  // init_command wins over the profile. In the last, each ";" reaches wt behind a backslash, while
  // the returned id keeps the raw title "a;b".
  const Case cases[] = {
      {{.title = "T", .cwd = &dir, .profile = "P"},
       {"new-tab", "--title", "T", "--startingDirectory", "/home/me/work", "--command", "P"},
       "wt:T"},
      {{}, {"new-tab", "--command", "powershell"}, "wt:" + pid},
      {{.profile = "P", .init_command = "claude"}, {"new-tab", "--command", "claude"}, "wt:" + pid},
      {{.title = "a;b", .init_command = "cd x; claude"},
       {"new-tab", "--title", "a\\;b", "--command", "cd x\\; claude"},
       "wt:a;b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mux_.open_window(c.options), c.id);
    EXPECT_EQ(last_args(), c.argv);
  }
}

TEST_F(WindowsTerminal, SplitsNameTheirDirectionSizeDirectoryAndCommand) {
  const fs::path dir = "/d;e";
  struct Case {
    SplitDirection direction;
    std::optional<std::uint8_t> percent;
    const fs::path* cwd;
    std::optional<std::string_view> command;
    Args argv;
  };
  // Horizontal gives -V and Vertical gives -H; Auto gives the same -V as Horizontal. An absent
  // percent or directory leaves out its flag altogether, but an absent command is replaced by
  // "powershell".
  const Case cases[] = {
      {SplitDirection::Horizontal,
       30,
       &dir,
       std::nullopt,
       {"split-pane", "-V", "-s", "30", "-d", "/d\\;e", "powershell"}},
      {SplitDirection::Vertical,
       std::nullopt,
       nullptr,
       "codex --yes",
       {"split-pane", "-H", "codex --yes"}},
      {SplitDirection::Auto,
       std::nullopt,
       nullptr,
       std::nullopt,
       {"split-pane", "-V", "powershell"}},
  };
  for (const Case& c : cases) {
    // The expected id equals the pane id passed in, whatever the direction, size or command.
    EXPECT_EQ(
        mux_.split_pane("wt:T", "wt:pane:1", c.direction, c.percent, {.cwd = c.cwd}, c.command),
        "wt:pane:1");
    EXPECT_EQ(last_args(), c.argv);
  }
}

TEST_F(WindowsTerminal, OperationsItCannotPerformRunNothing) {
  // The four calls run while this array is being built, so all of them are done before the first
  // comparison.
  const std::pair<qv_mux_core::MuxResult<void>, std::string> refusals[] = {
      {mux_.run_command("p", "ls", {}),
       "Windows Terminal does not support running commands in existing panes"},
      {mux_.send_text("p", "x"), "Windows Terminal does not support sending text to panes"},
      {mux_.focus_window("w"), "Windows Terminal does not support programmatic window focusing"},
      {mux_.focus_pane("p"), "Windows Terminal does not support programmatic pane focusing"},
  };
  for (const auto& [result, text] : refusals)
    EXPECT_EQ(result, std::unexpected(MuxError::not_available(text)));
  // The listings return values rather than void, so they do not fit the table above.
  EXPECT_EQ(mux_.list_windows(std::nullopt).error(),
            MuxError::not_available("Windows Terminal does not support listing windows"));
  EXPECT_EQ(mux_.list_panes("w").error(),
            MuxError::not_available("Windows Terminal does not support listing panes"));
  // Stays last so that it covers the six refused operations together.
  EXPECT_TRUE(wt().calls().empty());
}

TEST_F(WindowsTerminal, FailuresCarryWhatWtSaid) {
  // Only stderr reaches the error message, with its newline kept; the text on stdout is dropped.
  wt().then({.out = "ignored", .err = "bad arg\n", .exit_status = 2});
  EXPECT_EQ(mux_.open_window({}),
            std::unexpected(MuxError::command_failed("wt command failed: bad arg\n")));
  // The failing reply was used up by open_window, so this run succeeds with empty output. An empty
  // argument list still starts wt and is recorded as a call.
  EXPECT_EQ(WindowsTerminalMultiplexer::run_wt_command(Args{}), "");
  EXPECT_EQ(last_args(), Args{});

  // Hides the fake for the rest of the test, so the checks that need it to run come first.
  qv_testkit::ScopedEnv no_tools("PATH", "/nonexistent");
  const auto missing = mux_.open_window({});
  ASSERT_FALSE(missing);
  // A tool that cannot be started is Kind::Other, unlike one that ran and returned a failing
  // status.
  EXPECT_EQ(missing.error().kind(), MuxError::Kind::Other);
  EXPECT_TRUE(missing.error().to_string().starts_with("other: Failed to execute wt: "))
      << missing.error().to_string();
  EXPECT_EQ(WindowsTerminalMultiplexer::create(),
            std::unexpected(MuxError::not_available("Windows Terminal")));
}

TEST_F(WindowsTerminal, TheVersionIsTheBannerOrInstalled) {
  // Trimmed stdout is taken first, then trimmed stderr, then the word "installed". A non-zero
  // status gives no version even when one was printed.
  const std::pair<qv_testkit::Reply, std::optional<std::string>> cases[] = {
      {{.out = " 1.21.2361.0\n"}, "1.21.2361.0"},
      {{.out = "  \n", .err = "Windows Terminal 1.18\n"}, "Windows Terminal 1.18"},
      {{.out = " ", .err = "\n"}, "installed"},
      {{.out = "1.21\n", .exit_status = 1}, std::nullopt},
  };
  for (const auto& [reply, version] : cases) {
    wt().then(reply);
    EXPECT_EQ(mux_.version(), version);
  }
  // The loop used up one reply per version() call, so the failing one is queued again for
  // is_available().
  wt().then({.out = "1.21\n", .exit_status = 1});
  EXPECT_FALSE(mux_.is_available()) << "a version printed with a failing status";
  // With nothing queued the fake exits with success, which is enough for create() even without a
  // banner.
  EXPECT_TRUE(WindowsTerminalMultiplexer::create());
}

}  // namespace
