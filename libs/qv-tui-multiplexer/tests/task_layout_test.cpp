/*
 * Drives AwMultiplexer against a StubBackend and checks two sides of each layout: the window and
 * pane it returns, and the requests the backend recorded. create_task_layout makes the one attempt
 * asked for and returns its failure, while place_task_layout turns a failed split into a new
 * window and logs that it did. The layout tests set the stub's answers before the call, since the
 * stub reads them during it.
 */
#include "qv_tui_multiplexer/task_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"
#include "stub_backend.hpp"

namespace qv_tui_multiplexer_tests {
namespace {

using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using qv_tui_multiplexer::AwMultiplexer;
using qv_tui_multiplexer::AwMuxError;
using qv_tui_multiplexer::SplitMode;
using qv_tui_multiplexer::TaskLayout;
using qv_tui_multiplexer::TaskLayoutSpec;

// spec() hands out the address of this path, so it has to outlive the specs built from it.
const std::filesystem::path kWorkDir = "/work/task-7";
const std::vector<qv_mux_core::EnvVar> kEnv = {{"QV_SESSION", "7"}, {"PATH", "/bin"}};

class TaskLayoutTest : public ::testing::Test {
 protected:
  // Leaves focus off; a test about focus changes its own copy.
  [[nodiscard]] TaskLayoutSpec spec(SplitMode split) const {
    return {.environment = kEnv,
            .task_id = "7",
            .working_directory = &kWorkDir,
            .agent_command = "exec agent",
            .focus = false,
            .split = split};
  }

  StubBackend backend_;
  qv_trace::CaptureSubscriber logs_;
  // Declared after logs_, which it refers to: members are destroyed in reverse order, so the
  // subscription ends before the capture it writes to is gone.
  qv_trace::ScopedSubscriber subscribed_{logs_};
};

TEST(AwMuxErrorText, NamesTheKindBeforeTheCause) {
  // Two prefixes stack up here: the outer kind, "multiplexer error", then the MuxError's own text,
  // "command failed: no server".
  EXPECT_EQ(AwMuxError(MuxError::command_failed("no server")).to_string(),
            "multiplexer error: command failed: no server");
  EXPECT_EQ(AwMuxError::layout("no pane").to_string(), "layout error: no pane");
}

TEST_F(TaskLayoutTest, NewWindowIsNamedAfterTheTaskAndRunsTheAgentInItsFirstPane) {
  // Two panes, numbered from 3, show that the agent's pane is the first one listed, not the last
  // and not a "win-1.0" built from the window's id.
  backend_.panes = std::vector<qv_mux_core::PaneId>{"win-1.3", "win-1.4"};
  const auto layout = AwMultiplexer(backend_).create_task_layout(spec(SplitMode::None));

  ASSERT_TRUE(layout) << layout.error().to_string();
  // The extra parentheses are needed: the preprocessor does not group by braces and would take the
  // comma inside them as a further macro argument.
  EXPECT_EQ(*layout, (TaskLayout{"win-1", "win-1.3"}));
  ASSERT_EQ(backend_.windows_opened.size(), 1u);
  const auto& opened = backend_.windows_opened[0];
  EXPECT_EQ(opened.title, "qv-task-7");
  EXPECT_EQ(opened.command, "exec agent");
  EXPECT_EQ(opened.cwd, kWorkDir);
  EXPECT_EQ(opened.env, kEnv);
  EXPECT_TRUE(backend_.splits.empty());
}

TEST_F(TaskLayoutTest, AnEmptyEnvironmentReachesTheBackendAsNone) {
  TaskLayoutSpec request = spec(SplitMode::None);
  const std::vector<qv_mux_core::EnvVar> none;
  request.environment = none;
  ASSERT_TRUE(AwMultiplexer(backend_).create_task_layout(request));
  // The stub would record an empty list as an empty vector, so null here proves that the layout
  // code dropped the list before the call.
  EXPECT_EQ(backend_.windows_opened.at(0).env, std::nullopt);
}

TEST_F(TaskLayoutTest, TheWindowIsTheAgentPaneWhenTheBackendListsNoPane) {
  // An empty listing and a not-available error are the two outcomes that make the window's id
  // double as the pane's; a command_failed listing is an error, as the next test shows.
  const std::vector<qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>>> listings = {
      std::vector<qv_mux_core::PaneId>{},
      std::unexpected(MuxError::not_available("emacs")),
  };
  for (const auto& listing : listings) {
    backend_.panes = listing;
    const auto layout = AwMultiplexer(backend_).create_task_layout(spec(SplitMode::None));
    ASSERT_TRUE(layout) << layout.error().to_string();
    EXPECT_EQ(*layout, (TaskLayout{"win-1", "win-1"}));
  }
}

TEST_F(TaskLayoutTest, OtherListingFailuresAndOpeningFailuresAreTheBackendsErrors) {
  backend_.panes = std::unexpected(MuxError::command_failed("list-panes: no window"));
  auto layout = AwMultiplexer(backend_).create_task_layout(spec(SplitMode::None));
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().to_string(), "multiplexer error: command failed: list-panes: no window");

  // The window of the first half was opened before its listing failed, so one request is already
  // recorded at this point.
  backend_.new_window = std::unexpected(MuxError::command_failed("no server"));
  layout = AwMultiplexer(backend_).place_task_layout(spec(SplitMode::None));
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().to_string(), "multiplexer error: command failed: no server");
  // One request from each of the two calls; a retry inside place_task_layout would make it three.
  EXPECT_EQ(backend_.windows_opened.size(), 2u) << "a new window is never tried twice";
}

TEST_F(TaskLayoutTest, SplitsThePaneOfThisProcessInTheAskedDirection) {
  backend_.pane_of_this_process = "%4";
  backend_.window_of_this_process = "qv:2";
  const std::vector<std::pair<SplitMode, SplitDirection>> directions = {
      {SplitMode::Horizontal, SplitDirection::Horizontal},
      {SplitMode::Vertical, SplitDirection::Vertical},
      {SplitMode::Auto, SplitDirection::Auto},
  };
  for (const auto& [mode, direction] : directions) {
    // Restarts the stub's numbering. Without it the second round would be answered "split-2" and
    // find two requests recorded.
    backend_.splits.clear();
    const auto layout = AwMultiplexer(backend_).create_task_layout(spec(mode));
    ASSERT_TRUE(layout) << layout.error().to_string();
    // The window is the one this process runs in, and the pane is the backend's answer to the
    // split.
    EXPECT_EQ(*layout, (TaskLayout{"qv:2", "split-1"}));
    ASSERT_EQ(backend_.splits.size(), 1u);
    const auto& split = backend_.splits[0];
    // The split is aimed by pane alone; the window id goes into the result but not into the
    // request.
    EXPECT_EQ(split.window, std::nullopt);
    EXPECT_EQ(split.target, "%4");
    EXPECT_EQ(split.direction, direction);
    EXPECT_EQ(split.percent, 50);
    EXPECT_EQ(split.cwd, kWorkDir);
    EXPECT_EQ(split.env, kEnv);
    EXPECT_EQ(split.command, "exec agent");
  }
  EXPECT_TRUE(backend_.windows_opened.empty());
}

TEST_F(TaskLayoutTest, ASplitOutsideAnyPaneFailsAndIsPlacedInANewWindowInstead) {
  struct Case {
    std::optional<qv_mux_core::PaneId> pane;
    std::optional<qv_mux_core::WindowId> window;
    std::string error;
  };
  // Each case withholds one of the two answers and supplies the other, so each message is tied to
  // the one that is missing.
  const std::vector<Case> cases = {
      {std::nullopt, "qv:2",
       "layout error: Not running in a multiplexer pane, cannot create split view"},
      {"%4", std::nullopt,
       "layout error: Not running in a multiplexer window, cannot create split view"},
  };
  for (const Case& c : cases) {
    // Drops the windows recorded for the previous case, so that the count of one below holds in
    // both rounds; the log is cleared for the same reason.
    backend_ = StubBackend{};
    logs_.clear();
    backend_.pane_of_this_process = c.pane;
    backend_.window_of_this_process = c.window;

    const auto failed = AwMultiplexer(backend_).create_task_layout(spec(SplitMode::Vertical));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AwMuxError::Kind::Layout);
    EXPECT_EQ(failed.error().to_string(), c.error);

    const auto placed = AwMultiplexer(backend_).place_task_layout(spec(SplitMode::Vertical));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(*placed, (TaskLayout{"win-1", "win-1.0"}));
    // Covers both calls above: the failed create opened no window and the placement opened one.
    EXPECT_EQ(backend_.windows_opened.size(), 1u);
    const auto events = logs_.events();
    ASSERT_EQ(events.size(), 1u);  // the failed attempt itself logs nothing
    EXPECT_EQ(events[0].message, "Split layout failed; falling back to a new window");
    EXPECT_EQ(events[0].field("task_id"), "7");
    // The field holds the whole error text, prefix included, as to_string() gives it.
    EXPECT_EQ(events[0].field("error"), c.error);
  }
}

TEST_F(TaskLayoutTest, AFailedSplitOfTheCurrentPaneIsRetriedAsANewWindow) {
  backend_.pane_of_this_process = "%4";
  backend_.window_of_this_process = "qv:2";
  // Here the error comes from the backend and not from the layout code, and the fallback to a new
  // window is the same.
  backend_.split_answers = {std::unexpected(MuxError::command_failed("pane too small"))};
  const auto placed = AwMultiplexer(backend_).place_task_layout(spec(SplitMode::Auto));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(*placed, (TaskLayout{"win-1", "win-1.0"}));
  // One split means it was not tried again: with its single answer used up, the stub would have
  // granted a second one as "split-2".
  EXPECT_EQ(backend_.splits.size(), 1u);
}

// Focus is asked for twice, in the options that open the window and by focus_pane afterwards. The
// refusal of the second is dropped, because the agent's window already exists by then.
TEST_F(TaskLayoutTest, AFocusTheBackendRefusesLeavesTheLayoutStanding) {
  backend_.focus_answer = std::unexpected(MuxError::command_failed("no client"));
  TaskLayoutSpec request = spec(SplitMode::None);
  request.focus = true;
  const auto layout = AwMultiplexer(backend_).create_task_layout(request);
  ASSERT_TRUE(layout) << layout.error().to_string();
  EXPECT_EQ(backend_.panes_focused, std::vector<qv_mux_core::PaneId>{"win-1.0"});
  EXPECT_TRUE(backend_.windows_opened.at(0).focus);
}

}  // namespace
}  // namespace qv_tui_multiplexer_tests
