// Panes of the tmux backend on a private server: splitting, typing,
// restarting, markers and the current pane.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux/tmux_env.hpp"
#include "qv_mux_core/pane_marker.hpp"
#include "qv_mux_testing/output_into.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "tmux_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::tmux::shell_single_quote;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::PaneId;
using qv_mux_core::PaneLocation;
using qv_mux_core::SplitDirection;
using qv_mux_tmux_tests::TmuxTest;
using qv_testkit::ScopedEnv;

// The base fixture is set up first, then a real session is started, so every test can address a
// first pane as qv:0.0 in window qv:0. The tests act through backend() and check the outcome in
// two ways: by asking tmux itself with show, or by waiting for files that commands in the panes
// write into files_.
class TmuxPanes : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    start_session();
  }

  // A shell command that writes `text` to `path` in one step.
  static std::string write_command(const fs::path& path, const std::string& text) {
    // The text is quoted for the shell and handed to printf as an argument to %s, so percent signs
    // and backslashes in it are written as they are and not read as a format.
    return qv_mux_testing::output_into(path, "printf %s " + shell_single_quote(text));
  }

  // gtest builds a new fixture for each test, so a wait for a file here cannot be met by one that
  // an earlier test wrote.
  qv_testkit::TempDir files_;
};

TEST_F(TmuxPanes, SplitsGoRightOrBelowWithTheShareAsked) {
  const struct {
    SplitDirection direction;
    std::optional<std::uint8_t> percent;
    bool right;
  } cases[] = {
      {SplitDirection::Auto, std::nullopt, true},
      {SplitDirection::Vertical, std::nullopt, true},
      {SplitDirection::Horizontal, std::nullopt, false},
      {SplitDirection::Auto, 30, true},
  };
  const auto tmux = backend();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(qv_mux_core::split_direction_name(c.direction)) + " " +
                 std::to_string(c.percent.value_or(0)));
    // Each case splits the only pane of a fresh window. The new pane is therefore expected at
    // index 1, and its share is taken from the full width.
    const auto window = tmux.open_window({});
    ASSERT_TRUE(window);
    // No window is passed: the target pane alone has to tell the backend where to split.
    const auto pane =
        tmux.split_pane(std::nullopt, *window + ".0", c.direction, c.percent, {}, std::nullopt);
    ASSERT_TRUE(pane) << pane.error().to_string();
    EXPECT_EQ(*pane, *window + ".1");
    // A pane to the right of the first begins at row 0, while one below it begins further down, so
    // the top row alone tells the two layouts apart.
    EXPECT_EQ(show(*pane, "#{pane_top}") == "0", c.right);
    if (c.percent) {
      // 30 percent of the 80 columns of the session, give or take a border.
      EXPECT_NEAR(std::stoi(show(*pane, "#{pane_width}")), 24, 1);
    }
  }
}

TEST_F(TmuxPanes, ANewPaneRunsItsCommandInItsDirectoryAndStays) {
  const auto out = files_.path() / "where";
  // The command writes to the relative name "where", but the test waits for that file inside
  // files_. It turns up there only if the pane's shell really started in the directory given as
  // cwd.
  const auto pane =
      backend().split_pane("qv:0", std::nullopt, SplitDirection::Auto, std::nullopt,
                           {.cwd = &files_.path()}, qv_mux_testing::output_into("where", "pwd"));
  ASSERT_TRUE(pane) << pane.error().to_string();
  EXPECT_EQ(file_written_by_pane(out), files_.path().string() + "\n");
  // The command ends in its own time, hence the wait. A pane that tmux had closed could not answer
  // 1, so this also proves that the pane is kept after its command is over.
  EXPECT_TRUE(qv_testkit::eventually([&] { return show(*pane, "#{pane_dead}") == "1"; }));
}

TEST_F(TmuxPanes, AnUnaddressablePaneIsReplacedByAnotherOfTheWindow) {
  // A hook kills each new pane before split-window answers, so the pane it
  // prints, after the last one, no longer exists.
  ASSERT_TRUE(server_.tmux({"split-window", "-d", "-t", "qv:0.0"}).ok());
  // The hook is set only after the split above, whose pane qv:0.1 has to survive as the target of
  // the splits below.
  ASSERT_TRUE(server_.tmux({"set-hook", "-g", "after-split-window", "kill-pane"}).ok());
  const auto tmux = backend();

  // Panes 0 and 1 exist, so tmux prints index 2 for the new pane, which the hook has already
  // killed. Because the window is given, the backend can list its panes and answer with one that
  // exists.
  const auto substituted =
      tmux.split_pane("qv:0", "qv:0.1", SplitDirection::Auto, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(substituted) << substituted.error().to_string();
  EXPECT_EQ(*substituted, "qv:0.0");
  EXPECT_TRUE(
      logged("tmux split-window returned a pane target that was not addressable; using pane from "
             "list-panes"));

  // Without a window there is nothing to pick from.
  const auto kept =
      tmux.split_pane(std::nullopt, "qv:0.1", SplitDirection::Auto, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(kept);
  // The target that tmux printed is handed back as it is. Success without a window is thus no
  // promise that the pane still exists.
  EXPECT_EQ(*kept, "qv:0.2");
}

TEST_F(TmuxPanes, RunCommandTypesTheCommandAndEnter) {
  const auto out = files_.path() / "ran";
  ASSERT_TRUE(backend().run_command("qv:0.0", write_command(out, "ran"), {}));
  // The shell runs the typed line only once it gets Enter, so the file's content proves both the
  // typing and the key.
  EXPECT_EQ(file_written_by_pane(out), "ran");
}

TEST_F(TmuxPanes, SendTextSendsKeyNamesAsKeys) {
  const auto out = files_.path() / "typed";
  const auto tmux = backend();
  ASSERT_TRUE(tmux.send_text("qv:0.0", write_command(out, "typed")));
  EXPECT_FALSE(fs::exists(out)) << "no Enter was sent yet";
  // A text that is the name of a key is sent as that key and runs the line typed before. If it
  // were typed as five letters, the file would never appear and the wait below would fail.
  ASSERT_TRUE(tmux.send_text("qv:0.0", "Enter"));
  EXPECT_EQ(file_written_by_pane(out), "typed");
}

TEST_F(TmuxPanes, RespawnReplacesWhatThePaneRunsWithItsEnvironment) {
  const auto out = files_.path() / "respawned";
  // Nothing reads QV_LONG. Its 1600 characters only make the environment long, and the greeting
  // must still arrive next to it with its space kept.
  const std::vector<qv_mux_core::EnvVar> env{{"QV_GREETING", "hello there"},
                                             {"QV_LONG", std::string(1600, 'l')}};
  // The output file has a relative name, so the respawned command must also run in cwd for the
  // wait below to find it.
  ASSERT_TRUE(backend().respawn_pane(
      "qv:0.0", qv_mux_testing::output_into("respawned", "printf %s \"$QV_GREETING\""),
      {.cwd = &files_.path(), .env = env}));
  EXPECT_EQ(file_written_by_pane(out), "hello there");
}

TEST_F(TmuxPanes, InputToAMissingPaneFailsBeforeAnythingIsSent) {
  const auto tmux = backend();
  const std::string missing = "qv:9.9";
  const std::vector<qv_mux_core::MuxResult<void>> results{
      tmux.run_command(missing, "true", {}),
      tmux.send_text(missing, "true"),
      tmux.respawn_pane(missing, "true", {}),
  };
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MuxError::Kind::CommandFailed);
    // The error names capture-pane although none of the three operations is a capture: the backend
    // probes the target that way first and stops when the probe fails.
    EXPECT_TRUE(result.error().text().starts_with("tmux capture-pane -p -t qv:9.9 failed: "))
        << result.error().text();
  }
  for (const auto& event : logs().events()) {
    // Events without an args field are read as an empty text, which contains neither command name.
    const std::string args = event.field("args").value_or("");
    EXPECT_EQ(args.find("send-keys"), std::string::npos);
    EXPECT_EQ(args.find("respawn-pane"), std::string::npos);
  }
}

TEST_F(TmuxPanes, TaggedPanesAreFoundByExactValueAmongLivePanes) {
  const auto tmux = backend();
  // Panes qv:0.0 (live), qv:0.1 (dead, its command over), qv:0.2 (live).
  ASSERT_TRUE(server_.tmux({"set-option", "-g", "remain-on-exit", "on"}).ok());
  ASSERT_TRUE(server_.tmux({"split-window", "-d", "-t", "qv:0.0", "true"}).ok());
  // Splitting qv:0.1 puts the new pane right after it, at index 2.
  ASSERT_TRUE(server_.tmux({"split-window", "-d", "-t", "qv:0.1"}).ok());
  // Until its command has exited, qv:0.1 still counts as live, and the first search below would
  // return it as well.
  ASSERT_TRUE(qv_testkit::eventually([&] { return show("qv:0.1", "#{pane_dead}") == "1"; }));
  const std::string live = show("qv:0.0", "#{pane_id}");
  ASSERT_TRUE(tmux.tag_pane("qv:0.0", "qv_task_id", "t 1\twith a tab"));
  // The dead pane gets the very same value, so only its being dead can keep it out of the result.
  ASSERT_TRUE(tmux.tag_pane("qv:0.1", "qv_task_id", "t 1\twith a tab"));

  EXPECT_EQ(tmux.find_tagged_panes("qv_task_id", "t 1\twith a tab"),
            (std::vector<PaneLocation>{{"qv:0", live}}));
  // "t 1" is the part of the stored value before the tab. A search that split the listing at that
  // tab, or compared prefixes, would wrongly match here.
  EXPECT_EQ(tmux.find_tagged_panes("qv_task_id", "t 1"), std::vector<PaneLocation>{});
  // An empty value finds the live panes without the marker, the last one
  // listed included.
  EXPECT_EQ(tmux.find_tagged_panes("qv_task_id", ""),
            (std::vector<PaneLocation>{{"qv:0", show("qv:0.2", "#{pane_id}")}}));
}

TEST_F(TmuxPanes, AMarkerKeyOutsideLettersDigitsAndUnderscoreIsRefused) {
  const auto tmux = backend();
  const auto tagged = tmux.tag_pane("qv:0.0", "a-b", "x");
  ASSERT_FALSE(tagged);
  // The backend passes on the error of the shared key check unchanged, so its rule for keys is the
  // one in qv_mux_core.
  EXPECT_EQ(tagged.error(), qv_mux_core::validate_pane_marker_key("a-b").error());
  EXPECT_EQ(tmux.find_tagged_panes("a b", "x").error().kind(), MuxError::Kind::ConfigurationError);
  // Both refusals, for tagging and for searching, come before any tmux command is run.
  EXPECT_FALSE(logged("Executing tmux command"));
}

TEST_F(TmuxPanes, ListsPanesOfAWindowWrittenEitherWay) {
  ASSERT_TRUE(server_.tmux({"split-window", "-d", "-t", "qv:0.0"}).ok());
  const auto tmux = backend();
  const std::vector<PaneId> panes{"qv:0.0", "qv:0.1"};
  EXPECT_EQ(tmux.list_panes("qv:0"), panes);
  // A dot between session and window index is accepted as well as a colon, but the panes come back
  // in the colon form either way.
  EXPECT_EQ(tmux.list_panes("qv.0"), panes);
  EXPECT_TRUE(tmux.balance_panes("qv:0"));
}

TEST_F(TmuxPanes, TheCurrentPaneIsAskedOnlyInsideTmux) {
  const auto tmux = backend();
  EXPECT_EQ(tmux.current_pane(), std::nullopt);
  EXPECT_FALSE(logged("Executing tmux command"));

  // A tmux server numbers its panes from %0, so this is the id of the pane that start_session
  // made. The backend has to turn it into a target with session, window and index.
  const ScopedEnv pane("TMUX_PANE", "%0");
  EXPECT_EQ(tmux.current_pane(), "qv:0.0");
  EXPECT_EQ(tmux.current_window(), "qv:0");
}

}  // namespace
