/*
 * Tests the terminfo search, the command wrapper that sets TERM, and the best-effort calls that
 * dress tmux windows and panes. The terminfo tests steer the search through TERMINFO and
 * TERMINFO_DIRS or pass a directory list of their own. TmuxDressing tests that read names, titles
 * and options back from tmux call start_session() first. The other two start no session: one puts
 * a fake tmux in place and examines the arguments it received, the other points PATH at an empty
 * directory.
 */
#include "qv_tui_multiplexer/session_launcher/tmux_presentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_testing/hostile_texts.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "tmux_fixture.hpp"

namespace qv_tui_multiplexer_tests {
namespace {

namespace fs = std::filesystem;
using namespace qv_tui_multiplexer::session_launcher;

// The order counts, as the search results are compared as whole vectors.
const std::vector<fs::path> kSystemTerminfoDirs = {"/etc/terminfo", "/usr/share/terminfo",
                                                   "/lib/terminfo", "/usr/lib/terminfo"};

std::vector<fs::path> then_system_dirs(std::vector<fs::path> dirs) {
  dirs.insert(dirs.end(), kSystemTerminfoDirs.begin(), kSystemTerminfoDirs.end());
  return dirs;
}

// Terminfo files an entry under a subdirectory named after its first letter, hence "s". The file
// holds a single newline and no compiled description, so the wrapper test relies on the entry's
// presence alone.
void add_bce_entry(const fs::path& terminfo_dir) {
  fs::create_directories(terminfo_dir / "s");
  std::ofstream(terminfo_dir / "s" / "screen-256color-bce").put('\n');
}

TEST(TerminfoSearch, TerminfoThenEachTrimmedListEntryThenTheSystemDirectories) {
  const qv_testkit::TempDir own, first, second;
  const qv_testkit::ScopedEnv terminfo("TERMINFO", own.path().string());
  // Split at the colons this gives the first path, a blank entry of spaces and a tab, and the
  // second path. The blank one must vanish and the paths must lose their padding.
  const qv_testkit::ScopedEnv dirs(
      "TERMINFO_DIRS", "  " + first.path().string() + " : \t :" + second.path().string() + "  ");
  EXPECT_EQ(terminfo_search_dirs(), then_system_dirs({own.path(), first.path(), second.path()}));
}

// The inner block ends the empty settings before the unset ones begin. A lone ":" splits into two
// empty entries, and neither may appear in the result.
TEST(TerminfoSearch, UnsetOrEmptyVariablesAddNothing) {
  {
    const qv_testkit::ScopedEnv terminfo("TERMINFO", "");
    const qv_testkit::ScopedEnv dirs("TERMINFO_DIRS", ":");
    EXPECT_EQ(terminfo_search_dirs(), kSystemTerminfoDirs);
  }
  const qv_testkit::ScopedEnv terminfo("TERMINFO", nullptr);
  const qv_testkit::ScopedEnv dirs("TERMINFO_DIRS", nullptr);
  EXPECT_EQ(terminfo_search_dirs(), kSystemTerminfoDirs);
}

TEST(TermBceWrapper, AnEntryInAPaddedListDirectorySelectsTheBceTerminal) {
  const qv_testkit::TempDir empty, holder;
  add_bce_entry(holder.path());
  const qv_testkit::ScopedEnv terminfo("TERMINFO", nullptr);
  // The entry sits in the last listed directory, so the search has to pass a directory without it
  // and the empty entry between the colons.
  const qv_testkit::ScopedEnv dirs(
      "TERMINFO_DIRS", " " + empty.path().string() + " :: " + holder.path().string() + " ");
  EXPECT_EQ(wrap_command_with_tmux_term_bce("exec 'agent' --x"),
            "env TERM=screen-256color-bce exec 'agent' --x");
}

TEST(TermBceWrapper, TheCommandComesBackUnchangedWhereNoDirectoryHoldsTheEntry) {
  const qv_testkit::TempDir empty, other_entries;
  fs::create_directories(empty.path() / "s");
  fs::create_directories(other_entries.path() / "s" / "screen-256color");
  // Three ways to miss: an "s" directory with nothing in it, a path that does not exist, and an
  // "s" directory whose one entry is merely a prefix of the wanted name.
  const std::vector<fs::path> dirs = {empty.path(), other_entries.path() / "missing",
                                      other_entries.path()};
  // The double space, quotes and dollar sign would expose any re-quoting or word splitting of the
  // command.
  const std::string command = "exec 'a  b' \"$HOME\"";
  EXPECT_EQ(wrap_command_with_tmux_term_bce(command, dirs), command);
}

using TmuxDressing = TmuxTest;

TEST_F(TmuxDressing, EveryHelperShowsInTheWindowAndPaneOptions) {
  start_session();
  const std::string window = "qv:0";
  const std::string pane = "qv:0.0";

  // Turns off both automatic-rename, by which tmux names a window after what runs in it, and
  // allow-rename, by which a program in the pane can rename it.
  best_effort_disable_tmux_window_auto_rename(window);
  best_effort_rename_tmux_window(window, "Fix login: v1.2 [T-17]");
  best_effort_set_tmux_window_background(window);
  best_effort_enable_tmux_window_mouse(window);
  best_effort_set_tmux_pane_title(pane, "qv-task-T-17");
  best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", "T");
  best_effort_set_tmux_pane_user_option(pane, "@qv_session_id", "T-17");
  best_effort_set_tmux_pane_remain_on_exit(pane);

  EXPECT_EQ(show(window, "#{window_name}"), "Fix login_ v1_2 [T-17]");
  EXPECT_EQ(option("-w", window, "automatic-rename"), "off");
  EXPECT_EQ(option("-w", window, "allow-rename"), "off");
  EXPECT_EQ(option("-w", window, "window-style"), "bg=colour238");
  EXPECT_EQ(option("-w", window, "window-active-style"), "bg=colour238");
  // mouse and history-limit are session options in tmux, so they are read from the session "qv"
  // with no scope flag.
  EXPECT_EQ(option("", "qv", "mouse"), "on");
  EXPECT_EQ(option("", "qv", "history-limit"), "200000");
  EXPECT_EQ(show(pane, "#{pane_title}"), "qv-task-T-17");
  EXPECT_EQ(option("-p", pane, "@qv_task_id"), "T");
  EXPECT_EQ(option("-p", pane, "@qv_session_id"), "T-17");
  EXPECT_EQ(option("-p", pane, "remain-on-exit"), "on");
}

TEST_F(TmuxDressing, WindowNamesKeepTheirFirstFortyCharacters) {
  start_session();
  // Fifty characters, two of them past the cut; the accented ones are two
  // bytes each, so a byte count would cut elsewhere.
  const std::string name = "é:é.é" + std::string(35, 'x') + "::........";
  best_effort_rename_tmux_window("qv:0", name);
  // The first 5 characters and 35 x make 40, in 43 bytes; the ten separators after them are
  // dropped. A cut at 40 bytes would lose three x.
  EXPECT_EQ(show("qv:0", "#{window_name}"), "é_é_é" + std::string(35, 'x'));
}

TEST_F(TmuxDressing, TheMouseIsSetOnTheSessionPartOfAWindowIdentifier) {
  auto& tmux = fake_tool("tmux");
  // Each call fails with status 1, to show that a failed first command does not hold back the
  // second.
  tmux.otherwise({.exit_status = 1});
  best_effort_enable_tmux_window_mouse("qv:3");
  best_effort_enable_tmux_window_mouse(":3");
  best_effort_enable_tmux_window_mouse("@7");

  const auto calls = tmux.calls();
  ASSERT_EQ(calls.size(), 6u) << "the second command runs although the first failed";
  const std::string socket = server_.socket_name();
  using Args = std::vector<std::string>;
  EXPECT_EQ(calls[0].args(), (Args{"-L", socket, "set-option", "-t", "qv", "mouse", "on"}));
  EXPECT_EQ(calls[1].args(),
            (Args{"-L", socket, "set-window-option", "-t", "qv:3", "history-limit", "200000"}));
  // Argument 4 is the target after "-t". With nothing before the colon, or no colon at all, there
  // is no session part to take, so the identifier is passed whole.
  EXPECT_EQ(calls[2].args().at(4), ":3");
  EXPECT_EQ(calls[4].args().at(4), "@7");
}

// What best_effort_rename_tmux_window makes of a name: its first 40
// characters, each ":" and "." among them written "_".
std::string dressed_window_name(std::string_view name) {
  std::string dressed;
  std::size_t characters = 0;
  for (const char c : name) {
    // UTF-8 continuation bytes have the form 10xxxxxx and do not count: "é" is C3 A9, and C3 alone
    // raises the count. Stopping at the 41st starting byte keeps the 40th character whole.
    const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_character && ++characters > 40)
      break;
    dressed += c == ':' || c == '.' ? '_' : c;
  }
  return dressed;
}

TEST_F(TmuxDressing, NamesTitlesAndOptionsKeepTextsTmuxWouldReadAsFormatsOrSeparators) {
  start_session();
  const qv_mux_testing::HostileTextFiles files;
  const std::string window = "qv:0";
  const std::string pane = "qv:0.0";
  for (const auto& hostile : files.texts()) {
    SCOPED_TRACE(hostile.label);
    best_effort_rename_tmux_window(window, hostile.text);
    best_effort_set_tmux_pane_title(pane, hostile.text);
    best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", hostile.text);
    // Names and titles are compared just for the texts flagged as surviving in tmux; the user
    // option must return every text unchanged.
    if (hostile.tmux_keeps_as_renamed_name) {
      EXPECT_EQ(show(window, "#{window_name}"), dressed_window_name(hostile.text));
    }
    if (hostile.tmux_keeps_as_title) {
      EXPECT_EQ(show(pane, "#{pane_title}"), hostile.text);
    }
    EXPECT_EQ(option("-p", pane, "@qv_task_id"), hostile.text);
  }

  // A text no command line carries whole is not sent at all.
  const std::string nul(qv_mux_testing::kTextWithNul);
  // Known values go in first, so that a text cut at its NUL and sent anyway would show as a
  // change.
  best_effort_rename_tmux_window(window, "kept");
  best_effort_set_tmux_pane_title(pane, "kept");
  best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", "kept");
  best_effort_rename_tmux_window(window, nul);
  best_effort_set_tmux_pane_title(pane, nul);
  best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", nul);
  EXPECT_EQ(show(window, "#{window_name}|#{pane_title}|#{@qv_task_id}"), "kept|kept|kept");

  // The names read back unchanged show that tmux never expanded
  // "#(touch <marker>)"; its job would have run by the time tmux has run a
  // shell command of its own.
  ASSERT_TRUE(server_.tmux({"run-shell", "true"}).ok());
  EXPECT_FALSE(fs::exists(files.marker())) << "a name ran as a tmux job";
}

// The calls return nothing to check, so the test passes by getting past them without a crash or an
// exception.
TEST_F(TmuxDressing, AMissingTmuxIsNoFailure) {
  const qv_testkit::TempDir nothing_here;
  const qv_testkit::ScopedEnv path("PATH", nothing_here.path().string());
  best_effort_rename_tmux_window("qv:0", "name");
  best_effort_set_tmux_pane_remain_on_exit("qv:0.0");
  SUCCEED();
}

}  // namespace
}  // namespace qv_tui_multiplexer_tests
