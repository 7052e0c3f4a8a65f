// Windows, splits, typing and focus on real GNU Screen sessions of a
// private socket directory. Values holding a quote, a space, "$", "^" and a
// backslash must arrive as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux/command_text.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "screen_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::utils::shell_single_quote;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_mux_screen_tests::ScreenSessionTest;
using qv_testkit::PrivateScreen;
using qv_testkit::ScopedEnv;

// A directory name that screen and the shells would each mangle if a layer
// were skipped.
constexpr std::string_view kAwkwardName = R"(it's a $HOME ^G \n dir)";
// A value that a shell and screen would each expand or eat.
constexpr std::string_view kAwkwardText = R"(a^b\c$HOME 'q' "d")";

// A shell command that writes `text` to `out` once it is complete.
std::string write_file_command(std::string_view printf_args, const fs::path& out) {
  // The arguments are pasted into the command as shell source, so a caller must quote any value
  // that has to stay literal.
  return qv_mux_testing::output_into(out, "printf " + std::string(printf_args));
}

std::size_t count_titled(const std::vector<PrivateScreen::Window>& windows,
                         std::string_view title) {
  // Compares whole titles: "qv-task" does not count "qv-task-1".
  return std::ranges::count(windows, title, &PrivateScreen::Window::title);
}

class ScreenOperations : public ScreenSessionTest {};

TEST_F(ScreenOperations, OpenWindowRunsItsCommandInTheDirectoryUnexpanded) {
  const fs::path dir = files_.path() / kAwkwardName;
  fs::create_directory(dir);
  const fs::path out = files_.path() / "marker";
  // The window's shell fills in "$PWD", which shows the directory it started in, while the
  // single-quoted text has to come through with its own $HOME unexpanded.
  const std::string command =
      write_file_command("'%s|%s' \"$PWD\" " + shell_single_quote(kAwkwardText), out);

  EXPECT_EQ(backend().open_window({.title = "qv-task-7", .cwd = &dir, .init_command = command}),
            "qv-task-7");
  EXPECT_EQ(file_written_by_window(out), dir.string() + "|" + std::string(kAwkwardText));
}

TEST_F(ScreenOperations, OpenWindowReusesOnlyAWindowOfExactlyThatTitle) {
  // This title begins with "qv-task-1", so a prefix match would wrongly reuse its window in the
  // first call below.
  ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "qv-task-10"}).ok());
  const auto screen = backend();

  // The first call makes the window and the second finds it by title; without a title the name is
  // "qv-task".
  EXPECT_EQ(screen.open_window({.title = "qv-task-1"}), "qv-task-1");
  EXPECT_EQ(screen.open_window({.title = "qv-task-1"}), "qv-task-1");
  EXPECT_EQ(screen.open_window({}), "qv-task");

  const auto windows = screen_.windows();
  EXPECT_EQ(count_titled(windows, "qv-task-10"), 1U);
  // Still one after two calls, which is the proof of reuse.
  EXPECT_EQ(count_titled(windows, "qv-task-1"), 1U);
  EXPECT_EQ(count_titled(windows, "qv-task"), 1U);
  EXPECT_TRUE(logged("Window already exists, reusing"));
}

TEST_F(ScreenOperations, OpenWindowWithACommandAlwaysMakesANewWindow) {
  const auto screen = backend();
  const fs::path first = files_.path() / "first";
  const fs::path second = files_.path() / "second";
  // Both calls use the same title. Reusing the first window would leave the second command without
  // a window of its own, so both files must appear.
  ASSERT_TRUE(
      screen.open_window({.title = "agents", .init_command = write_file_command("1", first)}));
  ASSERT_TRUE(
      screen.open_window({.title = "agents", .init_command = write_file_command("2", second)}));
  EXPECT_EQ(file_written_by_window(first), "1");
  EXPECT_EQ(file_written_by_window(second), "2");
}

TEST_F(ScreenOperations, OpenWindowFailsWhenTheWindowIsNotMade) {
  // STY names a session that does not exist, so the screen command that should make the window
  // exits with a failure, and open_window must pass that on instead of returning the title.
  const ScopedEnv gone("STY", sty_ + "-gone");
  const auto opened = backend().open_window({.title = "qv-task-1"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), MuxError::Kind::CommandFailed);
  EXPECT_TRUE(opened.error().text().starts_with("screen screen -t task failed with status"))
      << opened.error().text();
}

TEST_F(ScreenOperations, SplitPaneSplitsEachWayAndRunsTheCommandInTheNewWindow) {
  // Each row gives the split command and the direction focus must move to reach the new region:
  // "split -v" opens it to the right, plain "split" below. Auto follows Horizontal.
  const struct {
    SplitDirection direction;
    std::vector<std::string> split;
    std::string focus;
  } cases[] = {
      {SplitDirection::Vertical, {"split", "-v"}, "right"},
      {SplitDirection::Horizontal, {"split"}, "down"},
      {SplitDirection::Auto, {"split"}, "down"},
  };
  const fs::path dir = files_.path() / kAwkwardName;
  fs::create_directory(dir);
  // The recorder sits in front of the real screen, so the calls can be checked while the splits
  // really happen.
  record_screen_calls();
  const auto screen = backend();
  for (const auto& c : cases) {
    SCOPED_TRACE(qv_mux_core::split_direction_name(c.direction));
    // The record grows over all rows; searching from this index keeps an earlier row's calls from
    // satisfying this one.
    const std::size_t calls_before = screen_calls().size();
    const fs::path out = files_.path() / ("split-" + c.focus + c.split.back());
    const std::string command =
        write_file_command("'%s|%s' \"$PWD\" " + shell_single_quote(kAwkwardText), out);

    const auto pane = screen.split_pane("0", std::nullopt, c.direction, 50, {.cwd = &dir}, command);
    ASSERT_TRUE(pane);
    EXPECT_EQ(file_written_by_window(out), dir.string() + "|" + std::string(kAwkwardText));

    const auto calls = screen_calls();
    // Puts the session prefix before the words and looks for one call with exactly those
    // arguments, so {"focus", "down"} means "-S <session> -X focus down".
    const auto sent = [&](std::vector<std::string> words) {
      words.insert(words.begin(), {"-S", sty_, "-X"});
      return std::find(calls.begin() + calls_before, calls.end(), words) != calls.end();
    };
    EXPECT_TRUE(sent({"select", "0"}));
    EXPECT_TRUE(sent(c.split));
    EXPECT_TRUE(sent({"focus", c.focus}));
    // A typing call has seven arguments, -S, session, -p, window, -X, stuff and text, so "stuff"
    // is at index 5 and the window at index 3. That window must be the one split_pane returned, or
    // the command went elsewhere.
    const auto stuffed =
        std::find_if(calls.begin() + calls_before, calls.end(),
                     [](const auto& args) { return args.size() == 7 && args[5] == "stuff"; });
    ASSERT_NE(stuffed, calls.end());
    EXPECT_EQ((*stuffed)[2], "-p");
    EXPECT_EQ((*stuffed)[3], *pane);
  }
}

TEST_F(ScreenOperations, SplitPaneWithoutCommandTypesBashAndSelectsNothing) {
  record_screen_calls();
  const auto pane = backend().split_pane(std::nullopt, std::nullopt, SplitDirection::Auto,
                                         std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(pane);
  // The session starts with window 0, so the first window made by a split is number 1.
  EXPECT_EQ(*pane, "1");
  const auto calls = screen_calls();
  // No target pane was given, so nothing may change the selected window before the split.
  EXPECT_EQ(
      std::ranges::count_if(
          calls, [](const auto& args) { return std::ranges::find(args, "select") != args.end(); }),
      0);
  // With no command the last call types "bash" into the new window, and the newline submits it.
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"-S", sty_, "-p", "1", "-X", "stuff", "bash\n"}));
}

TEST_F(ScreenOperations, TypingReachesTheNamedWindowAfterAnotherWasSelected) {
  const auto screen = backend();
  // These become windows 1 and 2, after the session's own window 0.
  ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "target", "/bin/sh"}).ok());
  ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "other", "/bin/sh"}).ok());
  // With window 2 selected, text sent without naming its window would land there and the file
  // would never appear.
  ASSERT_TRUE(screen.focus_pane("2"));  // "other" is current

  const fs::path out = files_.path() / "typed";
  const std::string part = shell_single_quote(out.string() + ".part");
  // cat copies what is typed next into the .part file. The C-d comes right after a newline and so
  // ends cat, which returns the shell to its prompt for the mv. Renaming last means the awaited
  // file is complete when it appears, so these four steps must keep their order.
  ASSERT_TRUE(screen.send_text("1", "cat > " + part + "\n"));
  ASSERT_TRUE(screen.send_text("1", std::string(kAwkwardText) + "\n"));
  ASSERT_TRUE(screen.send_text("1", "\x04"));
  ASSERT_TRUE(screen.run_command("1", "mv " + part + " " + shell_single_quote(out.string()), {}));

  EXPECT_EQ(file_written_by_window(out), std::string(kAwkwardText) + "\n");
}

TEST_F(ScreenOperations, FocusTakesWindowNumbersAndRefusesOtherPaneIdentifiers) {
  const auto screen = backend();
  ASSERT_TRUE(screen_.screen({"-S", sty_, "-X", "screen", "-t", "second"}).ok());
  // Panes are addressed by window number, while focus_window also takes a title.
  EXPECT_TRUE(screen.focus_pane("0"));
  EXPECT_TRUE(screen.focus_window("second"));
  // Anything other than a bare number is refused as not_available.
  for (const char* pane : {"w12", "", "1:screen"})
    EXPECT_EQ(screen.focus_pane(pane), std::unexpected(MuxError::not_available("screen"))) << pane;
  EXPECT_EQ(screen.list_panes("0"), std::unexpected(MuxError::not_available("screen")));
}

TEST(ScreenCurrentWindow, ComesFromWindowAlone) {
  // Even with no session in STY, both queries answer from WINDOW.
  const ScopedEnv no_session("STY", nullptr);
  const qv_mux::screen::ScreenMultiplexer screen;
  {
    const ScopedEnv window("WINDOW", "2");
    EXPECT_EQ(screen.current_pane().value(), "2");
    EXPECT_EQ(screen.current_window().value(), "2");
  }
  // An empty WINDOW counts as no window: the call succeeds and holds nullopt, so it is not an
  // error.
  const ScopedEnv empty("WINDOW", "");
  EXPECT_EQ(screen.current_pane().value(), std::nullopt);
}

}  // namespace
