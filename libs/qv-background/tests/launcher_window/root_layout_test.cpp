// The launcher card's geometry: the window's height following the card
// column, the toolbar row, the prompt growing to 200 of text and then
// scrolling with the caret, and the card's scale animation.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "launcher_window/launcher_fixture.hpp"
#include "qv_platform/ui/easing.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace std::chrono_literals;

// Sets window properties and then checks the numbers the layout works out from them, without
// drawing anything. Each test starts from the fixture's fresh window, changes properties, and
// reads sizes back either from the items themselves or through bounds_of, whose rectangles are in
// window coordinates. Tests about the caret go through type_with_caret_at, because the scroll
// offset follows from the caret the window reports once it has settled. The animation test moves
// the backend's clock by hand, so no real time passes.
class LauncherLayout : public LauncherFixture {
 protected:
  // Puts `text` in the prompt with the caret at `caret` and lets the window
  // report the caret.
  void type_with_caret_at(const std::string& text, std::size_t caret) {
    // The text goes in before the caret, so that the offset falls inside the new text; equal
    // cursor and anchor mean nothing is selected.
    properties.prompt_text.set(text);
    root.prompt_input.cursor_position.set(caret);
    root.prompt_input.anchor_position.set(caret);
    settle();
  }
};

TEST_F(LauncherLayout, AtRestTheWindowIsThePromptAndTheToolbar) {
  EXPECT_EQ(root.window.width.get(), 640);
  EXPECT_EQ(root.window.height.get(), 112) << "56 of prompt, 54 of toolbar, 2 of border";
  EXPECT_EQ(window->state().window_preferred_height.get(), 112);
  EXPECT_EQ(backend.adapter()->size(), (ui::Size{640, 112}));
  EXPECT_EQ(bounds_of(root.card), (ui::Rect{0, 0, 640, 112}));
  // The margins are 22 on both sides: 640 - 2 * 22 = 596.
  EXPECT_EQ(bounds_of(root.prompt_scroller), (ui::Rect{22, 18, 596, 26}));
  EXPECT_EQ(bounds_of(root.toolbar), (ui::Rect{0, 56, 640, 54}));
  // An item of no size, centred in the card: 640 / 2 and 112 / 2.
  EXPECT_EQ(bounds_of(root.focus_sink), (ui::Rect{320, 56, 0, 0}));
}

TEST_F(LauncherLayout, TheToolbarButtonsSitAtTheRightEdgeWhateverTheChips) {
  for (const char* mode : {"coding", "chat"}) {
    SCOPED_TRACE(mode);
    properties.launcher_mode.set(mode);
    properties.workspace_label.set("a workspace with a long name");
    // Counted from the right edge: 596 + 32 = 628 leaves a margin of 12, so a long chip label must
    // not push the button.
    EXPECT_EQ(bounds_of(root.send_button), (ui::Rect{596, 66, 32, 32}));
    EXPECT_EQ(bounds_of(root.microphone_button), (ui::Rect{552, 66, 32, 32}));
    EXPECT_EQ(bounds_of(root.options_button.face), (ui::Rect{516, 66, 32, 32}));
    EXPECT_EQ(bounds_of(root.mode_switch), (ui::Rect{12, 66, 114.5F, 32}));
    EXPECT_EQ(bounds_of(root.send_icon.path_item), (ui::Rect{604, 74, 16, 16}));
  }
}

TEST_F(LauncherLayout, TheChipsFollowTheModeSwitchAndItsGap) {
  properties.workspace_label.set("main");  // 30 wide: a chip of 63
  const auto workspace = std::dynamic_pointer_cast<ToolbarChipTree>(root.subtree(4, 0).value());
  const auto manager = std::dynamic_pointer_cast<ToolbarChipTree>(root.subtree(5, 0).value());
  // The switch ends at 12 + 114.5 = 126.5, and a gap of 14 puts the first chip at 140.5.
  EXPECT_EQ(bounds_of(workspace->chip.background), (ui::Rect{140.5F, 66, 63, 32}));
  EXPECT_EQ(bounds_of(manager->chip.background).x, 140.5F + 63 + 4);
}

TEST_F(LauncherLayout, ThePromptGrowsWithItsLinesUpTo200OfText) {
  properties.prompt_text.set(lines_of_text(5));
  EXPECT_EQ(bounds_of(root.prompt_opacity).height, 134) << "100 of text + 34";
  EXPECT_EQ(root.window.height.get(), 190);
  EXPECT_EQ(bounds_of(root.toolbar).y, 134);

  // 30 lines of 20 make 600 of text, capped at 200: 200 + 34 = 234 for the prompt, and 234 + 54 +
  // 2 = 290 for the window. The viewport keeps the full 600.
  properties.prompt_text.set(lines_of_text(30));
  EXPECT_EQ(bounds_of(root.prompt_opacity).height, 234);
  EXPECT_EQ(root.prompt_scroller.height.get(), 204);
  EXPECT_EQ(root.prompt_scroller.viewport_height.get(), 600);
  EXPECT_EQ(root.window.height.get(), 290);
}

TEST_F(LauncherLayout, ALongPromptScrollsToKeepTheCaretLineInView) {
  const std::string thirty = lines_of_text(30);
  type_with_caret_at(thirty, thirty.size());
  // 204 of visible height less 600 of text gives -396.
  EXPECT_EQ(root.prompt_scroller.viewport_y.get(), -396) << "the last line ends at the bottom";
  type_with_caret_at(thirty, 0);
  EXPECT_EQ(root.prompt_scroller.viewport_y.get(), 0) << "the first line at the top";
  // Scrolls to the end again first, so that the short text has an old offset to clear.
  type_with_caret_at(thirty, thirty.size());
  const std::string three = lines_of_text(3);
  type_with_caret_at(three, three.size());
  EXPECT_EQ(root.prompt_scroller.viewport_y.get(), 0) << "short again: no scrolling";
}

TEST_F(LauncherLayout, TheCardScalesAboutTheWindowCentre) {
  properties.launcher_scale.set(0.9F);
  EXPECT_FLOAT_EQ(root.card_width(), 576);
  EXPECT_FLOAT_EQ(root.card_x(), 32);
  properties.launcher_scale.set(0.5F);
  // Both axes scale about the centre: (640 - 320) / 2 = 160 and (112 - 56) / 2 = 28.
  EXPECT_EQ(bounds_of(root.card), (ui::Rect{160, 28, 320, 56}));
  EXPECT_EQ(root.window.height.get(), 112) << "the window keeps its size";
}

TEST_F(LauncherLayout, AScaleChangeEasesOutOverTheAnimationTime) {
  properties.launcher_animation_ms.set(200ms);
  EXPECT_FLOAT_EQ(root.card_width(), 640);
  properties.launcher_scale.set(0.9F);
  backend.clock().advance(100ms);
  // Half of the 200ms has passed, so the curve is read at 0.5; the width has covered 0.6846 of its
  // 64, which is about 596.2.
  const double eased = ui::CubicBezier{0, 0, 0.58, 1}(0.5);
  EXPECT_NEAR(eased, 0.6846, 1e-4);
  EXPECT_NEAR(root.card_width(), 640 - 64 * eased, 1e-3);
  properties.launcher_opacity.set(0.0F);
  // The fade began 100ms after the scale, so it needs the full 200ms from here; the scale has only
  // 100ms left.
  backend.clock().advance(200ms);
  EXPECT_FLOAT_EQ(root.card_width(), 576);
  EXPECT_FLOAT_EQ(root.card_opacity.opacity.get(), 0.0F) << "the fade ended too";
}

TEST_F(LauncherLayout, AnOpenPanelAddsItsAreaBelowTheToolbar) {
  EXPECT_FALSE(shown(root.panel_divider));
  EXPECT_EQ(root.panel_height.get(), 0);
  properties.active_panel.set("task-options");
  properties.panel_title.set("Options");
  EXPECT_TRUE(shown(root.panel_divider));
  EXPECT_EQ(root.panel_height.get(), 32 + 13) << "the header and the list's padding";
  EXPECT_EQ(bounds_of(root.panel_key_scope), (ui::Rect{0, 110, 640, 45}));
  EXPECT_EQ(root.window.height.get(), 112 + 45);
  // The title stays set, so the height depends on active_panel and not on the panel's content.
  properties.active_panel.set("");
  EXPECT_EQ(root.window.height.get(), 112);
}

TEST_F(LauncherLayout, BusyDimsThePromptAndMakesItReadOnly) {
  // Some text is needed, so that an empty prompt cannot be the reason for can_submit being false
  // below.
  properties.prompt_text.set("fix it");
  EXPECT_EQ(root.prompt_opacity.opacity.get(), 1.0F);
  properties.submission_busy.set(true);
  EXPECT_EQ(root.prompt_opacity.opacity.get(), 0.6F);
  EXPECT_TRUE(root.prompt_input.read_only.get());
  EXPECT_FALSE(window->state().can_submit.get());
}

}  // namespace
