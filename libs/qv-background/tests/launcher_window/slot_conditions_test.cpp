// When each conditional or repeated sub-tree of the launcher window exists:
// every condition both ways, through the slots as the window walks them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::HeadlessLauncherBackend;
using qv_platform::ui::Component;

// Counts the live sub-trees in a component's numbered slots while properties and row models
// change. A slot is either a condition, with zero or one instance, or a repeater with one instance
// per row; the end of its range serves as the count. Slot numbers are local to their component, so
// nested parts are reached by taking an instance from the root with only_instance and asking it
// for its own slots. Tests often hold such an instance across a change, to see its parts come and
// go inside it.
std::size_t instances(Component& component, std::size_t slot) {
  return component.subtree_range(slot).value().end;
}

// Takes instance 0 without checking that it is the sole one, so the slot must be known to be
// filled before the call. The shared pointer lets a test keep the instance and compare its
// identity later.
std::shared_ptr<Component> only_instance(Component& component, std::size_t slot) {
  return component.subtree(slot, 0).value();
}

// The backend is declared before the window because members are built in order and destroyed in
// reverse: the window is created from the backend and must go first. The two references point into
// the window.
class LauncherSlots : public ::testing::Test {
 protected:
  HeadlessLauncherBackend backend;
  std::unique_ptr<LauncherWindow> window = LauncherWindow::create(backend).value();
  InnerLauncherWindow& root = window->root();
  LauncherProperties& properties = window->properties();
};

TEST_F(LauncherSlots, TheAutocompleteListAndTheMentionChipsTakeTurns) {
  EXPECT_EQ(instances(root, 0), 0u);
  EXPECT_EQ(instances(root, 1), 0u) << "no chips";
  window->set_mention_chips(make_row_model<MentionChip>({{"agent", "claude"}, {"file", "a.rs"}}));
  // The strip is one instance however many chips there are; the chips repeat in the strip's own
  // slot 0.
  EXPECT_EQ(instances(root, 1), 1u);
  EXPECT_EQ(instances(*only_instance(root, 1), 0), 2u) << "one chip per row";

  properties.autocomplete_visible.set(true);
  // The open list exists even before it has a row.
  EXPECT_EQ(instances(root, 0), 1u);
  EXPECT_EQ(instances(root, 1), 0u) << "the strip gives way to the open list";
  window->set_autocomplete_rows(make_row_model<AutocompleteRow>({{}, {}, {}}));
  EXPECT_EQ(instances(*only_instance(root, 0), 0), 3u);

  properties.autocomplete_visible.set(false);
  EXPECT_EQ(instances(root, 0), 0u);
  // The chip rows were not set again: hiding the strip leaves its model in place.
  EXPECT_EQ(instances(root, 1), 1u) << "and comes back when it closes";
}

// The stack needs an audio chip, a screen-context chip or at least one artifact. Events are set
// first and stay set to the end, where the stack still goes away once the other three are gone.
TEST_F(LauncherSlots, TheCaptureStackShowsForChipsAndArtifactsButNotForEvents) {
  window->set_desktop_capture_events(make_row_model<DesktopCaptureEventRow>(
      {{"Voice prompt was handed off", "Audio sent", "success"}}));
  EXPECT_EQ(instances(root, 2), 0u) << "events alone show nothing";

  window->set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>(
      {{"Saved microphone WAV", "a1", "one.wav", "delete allowed", true}}));
  ASSERT_EQ(instances(root, 2), 1u) << "one artifact is enough";
  const auto stack = only_instance(root, 2);
  EXPECT_EQ(instances(*stack, 0), 0u) << "audio chip";
  EXPECT_EQ(instances(*stack, 1), 0u) << "screen-context chip";
  EXPECT_EQ(instances(*stack, 2), 1u) << "artifact strip";

  properties.audio_status_visible.set(true);
  properties.screen_context_active.set(true);
  EXPECT_EQ(instances(*stack, 0), 1u);
  EXPECT_EQ(instances(*stack, 1), 1u);
  // Emptying the artifacts while both chips are on separates the strip's condition from the
  // stack's.
  window->set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>());
  EXPECT_EQ(instances(*stack, 2), 0u) << "no artifact, no strip";
  EXPECT_EQ(instances(root, 2), 1u) << "the chips still hold the stack";

  properties.audio_status_visible.set(false);
  properties.screen_context_active.set(false);
  EXPECT_EQ(instances(root, 2), 0u);
}

TEST_F(LauncherSlots, OnlyDeletableArtifactsHaveADeleteButton) {
  window->set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>({
      {"Saved microphone WAV", "a1", "one.wav", "delete allowed", true},
      {"Saved microphone WAV", "a2", "two.wav", "retained by policy", false},
  }));
  // The path down is root slot 2 for the stack, its slot 2 for the strip, the strip's slot 0 for
  // one entry per artifact, and the entry's slot 0 for the button.
  const auto strip = only_instance(*only_instance(root, 2), 2);
  ASSERT_EQ(instances(*strip, 0), 2u);
  EXPECT_EQ(instances(*strip->subtree(0, 0).value(), 0), 1u);
  EXPECT_EQ(instances(*strip->subtree(0, 1).value(), 0), 0u);
}

TEST_F(LauncherSlots, TheSubmissionRowShowsForAnErrorANoticeOrABusySubmission) {
  struct Case {
    const char* error;
    const char* notice;
    bool busy;
    std::size_t rows;
  };
  // One cause at a time, after a case with none. Each turn sets all three properties, so nothing
  // carries over from the case before.
  const Case cases[] = {
      {"", "", false, 0},
      {"", "", true, 1},
      {"daemon unreachable", "", false, 1},
      {"", "Task handed to daemon; opening the session", false, 1},
  };
  for (const Case& c : cases) {
    properties.submission_error.set(c.error);
    properties.submission_notice.set(c.notice);
    properties.submission_busy.set(c.busy);
    EXPECT_EQ(instances(root, 3), c.rows) << c.error << "|" << c.notice << "|" << c.busy;
  }
}

TEST_F(LauncherSlots, DetailsAndRetryComeAndGoTogether) {
  properties.submission_error.set("daemon unreachable");
  // The error alone brings the row, and the same instance then gains both buttons when details
  // become available.
  const auto row = only_instance(root, 3);
  EXPECT_EQ(instances(*row, 0), 0u);
  EXPECT_EQ(instances(*row, 1), 0u);
  properties.submission_details_available.set(true);
  EXPECT_EQ(instances(*row, 0), 1u);
  EXPECT_EQ(instances(*row, 1), 1u);
}

TEST_F(LauncherSlots, TheToolbarChipsFollowTheMode) {
  struct Case {
    const char* mode;
    std::size_t workspace, manager, services, profile;
  };
  // The chips come in two pairs that exclude each other, and an empty mode gives the same pair as
  // coding.
  const Case cases[] = {
      {"coding", 1, 1, 0, 0},
      {"chat", 0, 0, 1, 1},
      {"", 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    properties.launcher_mode.set(c.mode);
    EXPECT_EQ(instances(root, 4), c.workspace) << c.mode;
    EXPECT_EQ(instances(root, 5), c.manager) << c.mode;
    EXPECT_EQ(instances(root, 6), c.services) << c.mode;
    EXPECT_EQ(instances(root, 7), c.profile) << c.mode;
  }
}

// active_panel is left alone here: the header, the rows and the hint exist by their own data.
// Whether the panel takes up height is a separate matter, which the layout tests cover through
// active_panel.
TEST_F(LauncherSlots, ThePanelShowsItsHeaderRowsAndHint) {
  EXPECT_EQ(instances(root, 8), 0u);
  EXPECT_EQ(instances(root, 9), 0u);
  EXPECT_EQ(instances(root, 10), 0u);
  properties.panel_title.set("Repository");
  properties.panel_hint.set("@mentions in the prompt override these defaults.");
  window->set_panel_rows(make_row_model<PanelRow>({{}, {}}));
  EXPECT_EQ(instances(root, 8), 1u);
  EXPECT_EQ(instances(root, 9), 2u);
  EXPECT_EQ(instances(root, 10), 1u);

  const auto header = only_instance(root, 8);
  EXPECT_EQ(instances(*header, 0), 0u) << "no back button at the first level";
  // The header instance is kept, so the back button appears inside it without the header being
  // rebuilt.
  properties.panel_can_go_back.set(true);
  EXPECT_EQ(instances(*header, 0), 1u);

  properties.panel_title.set("");
  properties.panel_hint.set("");
  EXPECT_EQ(instances(root, 8), 0u);
  EXPECT_EQ(instances(root, 10), 0u);
}

// Each kind is checked at two levels: whether the row holds a divider line or content, then which
// of five parts the content holds. For example, a checked count gives {1, 1, 1, 0, 0}, a mark with
// both stepper buttons, while an unchecked one has just the mark. A stepper has its buttons even
// when unchecked.
TEST_F(LauncherSlots, APanelRowHasThePartsOfItsKind) {
  struct Case {
    const char* kind;
    bool checked;
    // divider line, content; and in the content: mark, decrease, increase,
    // switch, chevron
    std::vector<std::size_t> row;
    std::vector<std::size_t> content;
  };
  const Case cases[] = {
      {"divider", false, {1, 0}, {}},
      {"check", true, {0, 1}, {1, 0, 0, 0, 0}},
      {"radio", false, {0, 1}, {1, 0, 0, 0, 0}},
      {"count", false, {0, 1}, {1, 0, 0, 0, 0}},
      {"count", true, {0, 1}, {1, 1, 1, 0, 0}},
      {"stepper", false, {0, 1}, {0, 1, 1, 0, 0}},
      {"switch", true, {0, 1}, {0, 0, 0, 1, 0}},
      {"navigate", false, {0, 1}, {0, 0, 0, 0, 1}},
      {"cycle", false, {0, 1}, {0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    PanelRow data;
    data.kind = c.kind;
    data.checked = c.checked;
    window->set_panel_rows(make_row_model<PanelRow>({data}));
    const auto row = only_instance(root, 9);
    EXPECT_EQ((std::vector<std::size_t>{instances(*row, 0), instances(*row, 1)}), c.row)
        << c.kind << " checked " << c.checked;
    // A divider has no content instance, so asking for instance 0 of slot 1 would have nothing to
    // return.
    if (c.content.empty())
      continue;
    const auto content = only_instance(*row, 1);
    std::vector<std::size_t> parts;
    for (std::size_t slot = 0; slot < 5; ++slot)
      parts.push_back(instances(*content, slot));
    EXPECT_EQ(parts, c.content) << c.kind << " checked " << c.checked;
  }
}

// The table test above installs a new model for each kind. Here one model stays and its row is
// replaced through set_row, which must update the existing instance, so that whatever state the
// row holds survives a change of data.
TEST_F(LauncherSlots, AChangedRowChangesItsPartsInPlace) {
  PanelRow count;
  count.kind = "count";
  const auto rows = make_row_model<PanelRow>({count});
  window->set_panel_rows(rows);
  const auto row = only_instance(root, 9);
  // Taken before the change and read after it, so the last check also shows that the content was
  // not rebuilt.
  const auto content = only_instance(*row, 1);
  EXPECT_EQ(instances(*content, 1), 0u);

  count.checked = true;
  rows->set_row(0, count);
  EXPECT_EQ(only_instance(root, 9), row) << "the same row instance";
  EXPECT_EQ(instances(*content, 1), 1u) << "its stepper appears once the count is on";
}

}  // namespace
