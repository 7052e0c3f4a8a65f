// The window's reusable controls (segment, icon button, toolbar chip, text
// button) on their own: sizes, colours by state and scheme, the focus ring, and what
// clicks and keys do.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher_window/control_scene.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/pinned_fonts.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;

// Puts each control through a ControlScene by setting its properties or injecting keys and pointer
// events, then reads back item properties, placed bounds or rendered pixels. Behaviour common to
// the controls is checked by looping over control_cases(), whose accessors are applied to
// whichever scene the loop has just built. Small helpers turn an item into window coordinates for
// the pointer and pixel checks, and find the ring that belongs to a case. The exact size checks
// rely on the fixed text metrics of the default scene, while the tests that render use a Pango
// measurer and need the pinned fonts.
const ui::KeyEvent kTab{std::string(ui::key_text::kTab), {}};

// One of the three controls, as the tests reach it.
struct ControlCase {
  const char* name;
  // These are functions and not references because the cases are built before a scene exists; each
  // test applies them to the Controls of its own scene.
  std::function<FocusableControl&(Controls&)> control;
  std::function<ui::FocusScopeItem&(Controls&)> focus;
  std::function<ui::Item&(Controls&)> body;
  // Holds only while nothing has the focus, so a test that focused something must clear it before
  // counting Tabs.
  int tabs_to_reach;  // from no focus
};

// The Tab counts follow the order of the controls in Controls::shape(), from 1 for the segment to
// 5 for the retry button; the outer scope is left out because it refuses focus by Tab. Putting a
// control earlier in that tree shifts the counts after it. The lambdas spell out their reference
// return types, since a deduced type would be a value and not the scene's own item.
std::vector<ControlCase> control_cases() {
  return {
      {"segment", [](Controls& c) -> FocusableControl& { return c.segment; },
       [](Controls& c) -> ui::FocusScopeItem& { return c.segment.focus; },
       [](Controls& c) -> ui::Item& { return c.segment.face; }, 1},
      {"icon button", [](Controls& c) -> FocusableControl& { return c.button; },
       [](Controls& c) -> ui::FocusScopeItem& { return c.button.focus; },
       [](Controls& c) -> ui::Item& { return c.button.face; }, 2},
      {"toolbar chip", [](Controls& c) -> FocusableControl& { return c.chip; },
       [](Controls& c) -> ui::FocusScopeItem& { return c.chip.focus; },
       [](Controls& c) -> ui::Item& { return c.chip.background; }, 3},
      {"quiet text button", [](Controls& c) -> FocusableControl& { return c.details; },
       [](Controls& c) -> ui::FocusScopeItem& { return c.details.focus; },
       [](Controls& c) -> ui::Item& { return c.details.face; }, 4},
      {"prominent text button", [](Controls& c) -> FocusableControl& { return c.retry; },
       [](Controls& c) -> ui::FocusScopeItem& { return c.retry.focus; },
       [](Controls& c) -> ui::Item& { return c.retry.face; }, 5},
  };
}

// Where `item` is in the scene's window.
ui::Rect bounds_in(ControlScene& scene, const ui::Item& item) {
  // Items are matched by address because several in the tree share a type. The placement is
  // computed anew on each call, so the bounds reflect the properties as they are now.
  for (const ui::PlacedItem& placed : ui::place_items(scene.controls))
    if (&placed.ref.item() == &item)
      return placed.bounds;
  // The failure is not fatal: the caller carries on with an empty rectangle, so later expectations
  // in the same test may fail as a consequence.
  ADD_FAILURE() << "the item is not in the tree";
  return {};
}

// The middle of the body's top edge, in the window: on the ring when shown.
ui::Point top_edge_of(ControlScene& scene, ui::Item& body) {
  // With the fixed metrics the segment lies at x 10 and is 54 wide, which gives the point (37,
  // 10).
  const ui::Rect bounds = bounds_in(scene, body);
  return {bounds.x + bounds.width / 2, bounds.y};
}

// Just inside the body's top left corner, in the window.
ui::Point inside_of(ControlScene& scene, ui::Item& body) {
  // Uses the face and not the cell of a text button: the retry cell starts at (80, 60), its face
  // at y 65, so the point is (84, 69).
  const ui::Rect bounds = bounds_in(scene, body);
  return {bounds.x + 4, bounds.y + 4};
}

// Whether the renderer and the hit test leave the ring of `control` out.
bool ring_hidden(ControlScene& scene, ui::BorderedRectangleItem& ring) {
  for (const ui::PlacedItem& placed : ui::place_items(scene.controls))
    if (&placed.ref.item() == &ring)
      return placed.hidden();
  // Returning false makes the checks that expect a hidden ring fail too; those that expect a
  // visible one depend on this reported failure.
  ADD_FAILURE() << "the ring is not in the tree";
  return false;
}

// Finds the ring by comparing the address of the case's body with each control's face. The chip
// has no test of its own and is the fallthrough, so a control added to control_cases() needs a
// branch here or it gets the chip's ring.
ui::BorderedRectangleItem& ring_of(Controls& c, const ControlCase& which) {
  ui::Item& body = which.body(c);
  if (&body == &c.segment.face)
    return c.segment.focus_ring;
  if (&body == &c.button.face)
    return c.button.focus_ring;
  if (&body == &c.details.face)
    return c.details.focus_ring;
  if (&body == &c.retry.face)
    return c.retry.focus_ring;
  return c.chip.focus_ring;
}

TEST(Segment, IsItsCaptionWideAtItsWeightPlusPadding) {
  ControlScene scene;
  Segment& segment = scene.controls->segment;
  EXPECT_EQ(segment.width_info().preferred, 54) << "4 graphemes of 7.5 at weight 400, + 24";
  // Controls binds the face width to width_info(), so this also checks that the binding follows
  // the preferred width.
  EXPECT_EQ(segment.face.width.get(), 54);
  // Selecting raises the caption weight, which widens the text: 4 × 8.125 = 32.5, plus 24 of
  // padding is 56.5.
  segment.selected.set(true);
  EXPECT_EQ(segment.width_info().preferred, 56.5) << "8.125 each at weight 600";
  // Half of the 24 of padding lies on each side, so the caption starts at 12 and keeps 56.5 - 24 =
  // 32.5 for its text.
  EXPECT_EQ(segment.caption.x.get(), 12);
  EXPECT_EQ(segment.caption.width.get(), 32.5);
  EXPECT_EQ(segment.caption.height.get(), 28);
  EXPECT_EQ(segment.face.height.get(), 28);
}

// One combination of scheme and selection with the look it must give. The border colour has no
// field because it depends on the scheme alone.
struct SegmentLook {
  bool dark;
  bool selected;
  ui::Rgba8 background;
  float border_width;
  int weight;
  ui::Rgba8 caption;
};

TEST(Segment, StandsOutWhileSelected) {
  const SegmentLook looks[] = {
      {true, true, "#1B1B1E"_rgba, 1, 600, "#EDEDEF"_rgba},
      {true, false, ui::kTransparent, 0, 400, "#A1A1A8"_rgba},
      {false, true, "#FFFFFF"_rgba, 1, 600, "#18181B"_rgba},
      {false, false, ui::kTransparent, 0, 400, "#5C5C63"_rgba},
  };
  // One scene serves all rows, so the bindings must also follow a change back from selected to
  // unselected and a switch of scheme on a live control.
  ControlScene scene;
  Segment& segment = scene.controls->segment;
  for (const SegmentLook& look : looks) {
    SCOPED_TRACE(std::string(look.dark ? "dark" : "light") +
                 (look.selected ? ", selected" : ", not selected"));
    scene.set_theme(look.dark);
    segment.selected.set(look.selected);
    EXPECT_EQ(segment.face.background.get(), look.background);
    EXPECT_EQ(segment.face.border_width.get(), look.border_width);
    // The colour is the same in both states; an unselected segment shows no border because its
    // width is 0.
    EXPECT_EQ(segment.face.border_color.get(), look.dark ? "#FFFFFF17"_rgba : "#00000014"_rgba);
    EXPECT_EQ(segment.caption.font_weight.get(), look.weight);
    EXPECT_EQ(segment.caption.color.get(), look.caption);
  }
}

TEST(FocusRing, ShowsOnlyAfterTabAndStaysKeyboardFocusedWhenLeft) {
  for (const ControlCase& which : control_cases()) {
    SCOPED_TRACE(which.name);
    ControlScene scene;
    Controls& c = *scene.controls;
    EXPECT_TRUE(ring_hidden(scene, ring_of(c, which))) << "at rest";

    // Focus given by the program sets has_focus but not keyboard_focus, and the ring needs both.
    scene.window->set_focus(c, which.focus(c));
    EXPECT_TRUE(which.focus(c).has_focus.get());
    EXPECT_FALSE(which.control(c).keyboard_focus.get());
    EXPECT_TRUE(ring_hidden(scene, ring_of(c, which))) << "focus from the program";
    // tabs_to_reach counts from no focus, so the focus set above has to go before the Tabs are
    // sent.
    scene.window->clear_focus();

    for (int i = 0; i < which.tabs_to_reach; ++i)
      scene.window->inject_key(kTab);
    // Fatal, because with the focus elsewhere the ring checks below would say nothing about this
    // control.
    ASSERT_TRUE(which.focus(c).has_focus.get());
    EXPECT_TRUE(which.control(c).keyboard_focus.get());
    EXPECT_FALSE(ring_hidden(scene, ring_of(c, which))) << "focus by Tab";
    EXPECT_EQ(ring_of(c, which).border_width.get(), 1.5F);
    EXPECT_EQ(ring_of(c, which).width.get(), which.body(c).width.get());

    scene.window->clear_focus();
    // keyboard_focus records how the focus was last gained and outlives its loss. That is why the
    // ring cannot be bound to it alone: after clear_focus() it is still true, yet the ring must be
    // hidden.
    EXPECT_TRUE(which.control(c).keyboard_focus.get()) << "not reset on loss";
    EXPECT_TRUE(ring_hidden(scene, ring_of(c, which))) << "but no focus, no ring";
  }
}

// A click changes no focus, so it leaves the reason of the last focus gain,
// and the ring, as they were.
TEST(FocusRing, AClickOnATabbedControlKeepsItsRing) {
  for (const ControlCase& which : control_cases()) {
    SCOPED_TRACE(which.name);
    ControlScene scene;
    Controls& c = *scene.controls;
    for (int i = 0; i < which.tabs_to_reach; ++i)
      scene.window->inject_key(kTab);
    // Taken from the placed bounds, so the same press and release lands on each control whatever
    // its position or size.
    const ui::Point inside = inside_of(scene, which.body(c));
    scene.window->inject_pointer(inside, {ui::PointerButton::left, ui::PointerEventKind::down});
    scene.window->inject_pointer(inside, {ui::PointerButton::left, ui::PointerEventKind::up});
    EXPECT_TRUE(which.focus(c).has_focus.get());
    EXPECT_FALSE(ring_hidden(scene, ring_of(c, which)));
  }
}

TEST(FocusRing, IsDrawnInTheAccentAroundATabbedControl) {
  QV_SKIP_UNLESS_PINNED_FONTS();
  // Scenes and renderers take the measurer by reference, so it is declared ahead of the loops and
  // outlives them.
  const ui::PangoTextMeasurer measurer;
  for (const bool dark : {true, false}) {
    for (const ControlCase& which : control_cases()) {
      SCOPED_TRACE(std::string(which.name) + (dark ? " dark" : " light"));
      ControlScene scene(measurer);
      scene.set_theme(dark);
      Controls& c = *scene.controls;
      ui::Renderer renderer(measurer);
      // The same point is probed before and after the Tabs. The first probe must miss the accent;
      // otherwise a hit in the second could come from the face and not from the ring.
      const ui::Point edge = top_edge_of(scene, which.body(c));
      const ui::Rgba8 accent = dark ? "#8B9BFF"_rgba : "#4453CF"_rgba;
      // At rest the edge shows the face: nothing, or a prominent face's hairline.
      EXPECT_FALSE(qv_testkit::probe(renderer.render(scene.controls, Controls::kSize).value(), edge,
                                     accent));
      // The renderer draws the same component tree that the window drives, so the focus moved here
      // shows in the next frame.
      for (int i = 0; i < which.tabs_to_reach; ++i)
        scene.window->inject_key(kTab);
      EXPECT_TRUE(qv_testkit::probe(renderer.render(scene.controls, Controls::kSize).value(), edge,
                                    accent));
    }
  }
}

TEST(FocusableControl, AClickRaisesClickedOnceAndLeavesTheFocusWhereItWas) {
  for (const ControlCase& which : control_cases()) {
    SCOPED_TRACE(which.name);
    ControlScene scene;
    Controls& c = *scene.controls;
    int clicks = 0;
    which.control(c).clicked.set_handler([&clicks] { ++clicks; });
    // The outer scope takes no focus by click or Tab, but the program can give it. With a known
    // holder, the test can tell a click that moves the focus from one that leaves it alone.
    scene.window->set_focus(c, c.outer);
    const ui::Point inside = inside_of(scene, which.body(c));
    scene.window->inject_pointer(inside, {ui::PointerButton::left, ui::PointerEventKind::down});
    scene.window->inject_pointer(inside, {ui::PointerButton::left, ui::PointerEventKind::up});
    // A press and its release together make one click; a handler raised on both would count 2.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(which.focus(c).has_focus.get());
    EXPECT_TRUE(c.outer.has_focus.get());
  }
}

// A key that clicks is also consumed, so one flag settles both expectations: either one click and
// nothing passed on, or no click and the key passed on.
struct KeyCase {
  ui::KeyEvent key;
  bool clicks;
};

TEST(FocusableControl, ReturnAndSpaceClickAndEveryOtherKeyPassesOn) {
  // Modifiers make no difference to the two clicking keys: Return with Control and Space with
  // Shift click as well.
  const KeyCase cases[] = {
      {{"\n", {}}, true},
      {{" ", {}}, true},
      {{"\n", {.control = true}}, true},
      {{" ", {.shift = true}}, true},
      {{"a", {}}, false},
      {{"a", {.control = true}}, false},
      {{"\x1b", {}}, false},
      {{std::string(ui::key_text::kLeftArrow), {}}, false},
  };
  for (const ControlCase& which : control_cases()) {
    ControlScene scene;
    Controls& c = *scene.controls;
    int clicks = 0;
    which.control(c).clicked.set_handler([&clicks] { ++clicks; });
    // Tab itself is a key the controls pass on, so on the way to the later controls it ends up in
    // passed_on.
    for (int i = 0; i < which.tabs_to_reach; ++i)
      scene.window->inject_key(kTab);
    for (const KeyCase& given : cases) {
      SCOPED_TRACE(std::string(which.name) + " key \"" + given.key.text + '"');
      // The scene is shared by all keys of one control, so the count and the record are reset
      // before each key; clearing the record also drops the Tabs that moved the focus here.
      clicks = 0;
      c.passed_on.clear();
      scene.window->inject_key(given.key);
      EXPECT_EQ(clicks, given.clicks ? 1 : 0);
      // Compares the whole record, so a key passed on twice fails too. Only the key text is
      // recorded, which is why plain "a" and Control with "a" both expect "a".
      EXPECT_EQ(c.passed_on, given.clicks ? std::vector<std::string>{}
                                          : std::vector<std::string>{given.key.text});
    }
  }
}

// A state of the button with the face colour it must give in each scheme.
struct OverlayCase {
  bool active;
  bool hovered;
  ui::Rgba8 dark;
  ui::Rgba8 light;
};

TEST(IconButton, TheActiveOverlayWinsOverTheHoverOne) {
  // The two active rows expect the same colours with and without the pointer, which is what shows
  // that hovering adds nothing to an active button.
  const OverlayCase cases[] = {
      {true, true, "#FFFFFF0F"_rgba, "#0000000B"_rgba},
      {true, false, "#FFFFFF0F"_rgba, "#0000000B"_rgba},
      {false, true, "#FFFFFF0D"_rgba, "#0000000A"_rgba},
      {false, false, ui::kTransparent, ui::kTransparent},
  };
  ControlScene scene;
  IconButton& button = scene.controls->button;
  for (const OverlayCase& given : cases) {
    SCOPED_TRACE(std::string(given.active ? "active" : "inactive") +
                 (given.hovered ? ", hovered" : ""));
    button.active.set(given.active);
    // The pointer stays where the previous row left it, so a row without hover has to send it out
    // of the window explicitly. The hover point is (116, 24), in the middle of the glyph's width.
    if (given.hovered)
      scene.window->inject_pointer({Controls::kButtonAt.x + 16, Controls::kButtonAt.y + 16},
                                   {ui::PointerButton::left, ui::PointerEventKind::move});
    else
      scene.window->inject_pointer_exit();
    // Confirms that the pointer really reached the touch area, or left it, before the colours are
    // judged; a missed hover would otherwise look like a wrong colour.
    EXPECT_EQ(button.touch.hovered.get(), given.hovered);
    for (const bool dark : {true, false}) {
      scene.set_theme(dark);
      EXPECT_EQ(button.face.background.get(), dark ? given.dark : given.light);
    }
  }
}

TEST(IconButton, ItsGlyphSitsInsideInPrimaryWhileActive) {
  ControlScene scene;
  IconButton& button = scene.controls->button;
  EXPECT_EQ(button.glyph.path_item.commands.get(), icons::kSliders);
  // The glyph starts 8 in from the face's left edge and is 16 wide, so it spans 8 to 24.
  EXPECT_EQ(button.glyph.path_item.x.get(), 8);
  EXPECT_EQ(button.glyph.path_item.width.get(), 16);
  scene.set_theme(true);
  EXPECT_EQ(button.glyph.color.get(), "#A1A1A8"_rgba);
  button.active.set(true);
  EXPECT_EQ(button.glyph.color.get(), "#EDEDEF"_rgba);
  // Only the scheme changes here; the button is still active, so the glyph goes from one scheme's
  // active colour to the other's.
  scene.set_theme(false);
  EXPECT_EQ(button.glyph.color.get(), "#18181B"_rgba);
}

TEST(IconButton, WithoutItsKeyScopeTabPassesItBy) {
  ControlScene scene;
  Controls& c = *scene.controls;
  // Switched off before the first Tab. The segment then takes the first Tab and the chip the
  // second, where it would otherwise need a third.
  c.button.key_scope_enabled.set(false);
  scene.window->inject_key(kTab);
  scene.window->inject_key(kTab);
  EXPECT_TRUE(c.chip.focus.has_focus.get()) << "from the segment straight to the chip";
}

TEST(ToolbarChip, IsItsTextHeldTo220PlusTheChevronAndPadding) {
  ControlScene scene;
  ToolbarChip& chip = scene.controls->chip;
  chip.text.set("");
  // Even with no text the chip keeps its fixed parts: 8 of padding, 6 of spacing, 11 of chevron
  // and 8 of padding make 33.
  EXPECT_EQ(chip.preferred_width(), 33);
  EXPECT_EQ(chip.width_info(), ui::LayoutInfo::fixed(33)) << "no stretch, no shrink";
  EXPECT_EQ(chip.background.width.get(), 33);
  EXPECT_EQ(chip.chevron_holder.x.get(), 14) << "8 of padding, no text, 6 of spacing";

  chip.text.set(std::string(40, 'w'));  // 300 wide at 7.5 a grapheme
  // The text is held to 220, so the chip is 220 + 33 = 253 wide and not 300 + 33.
  EXPECT_EQ(chip.background.width.get(), 253);
  EXPECT_EQ(chip.label.x.get(), 8);
  EXPECT_EQ(chip.label.width.get(), 220);
  EXPECT_EQ(chip.label.overflow.get(), ui::TextOverflow::elide);
  // 8 of padding, 220 of label and 6 of spacing; the chevron's 11 and the closing 8 then reach
  // 253.
  EXPECT_EQ(chip.chevron_holder.x.get(), 234);
  EXPECT_EQ(chip.chevron.path_item.y.get(), 10.5F);
  EXPECT_EQ(chip.chevron.path_item.width.get(), 11);
  EXPECT_EQ(chip.chevron.path_item.commands.get(), icons::kChevronDown);
}

// Three flags and the background and label colours they must give in both schemes. The chevron and
// ring colours do not vary with the flags, so the loop checks them by scheme only.
struct ChipLook {
  bool active;
  bool hovered;
  bool emphasized;
  ui::Rgba8 background_dark;
  ui::Rgba8 text_dark;
  ui::Rgba8 background_light;
  ui::Rgba8 text_light;
};

TEST(ToolbarChip, ActiveWinsOverHoverAndOverEmphasis) {
  // The first row sets all flags and expects the same as the second, so active overrides both
  // others. The third shows that hover and emphasis are independent: hover tints the background
  // while emphasis puts the accent on the label.
  const ChipLook looks[] = {
      {true, true, true, "#FFFFFF0F"_rgba, "#EDEDEF"_rgba, "#0000000B"_rgba, "#18181B"_rgba},
      {true, false, false, "#FFFFFF0F"_rgba, "#EDEDEF"_rgba, "#0000000B"_rgba, "#18181B"_rgba},
      {false, true, true, "#FFFFFF0D"_rgba, "#8B9BFF"_rgba, "#0000000A"_rgba, "#4453CF"_rgba},
      {false, true, false, "#FFFFFF0D"_rgba, "#A1A1A8"_rgba, "#0000000A"_rgba, "#5C5C63"_rgba},
      {false, false, true, ui::kTransparent, "#8B9BFF"_rgba, ui::kTransparent, "#4453CF"_rgba},
      {false, false, false, ui::kTransparent, "#A1A1A8"_rgba, ui::kTransparent, "#5C5C63"_rgba},
  };
  ControlScene scene;
  ToolbarChip& chip = scene.controls->chip;
  for (const ChipLook& look : looks) {
    SCOPED_TRACE(std::string(look.active ? "active" : "inactive") +
                 (look.hovered ? ", hovered" : "") + (look.emphasized ? ", emphasized" : ""));
    chip.active.set(look.active);
    chip.emphasized.set(look.emphasized);
    // The point is 4 in from the chip's corner, within its 8 of left padding, so it lies on the
    // chip whatever the text.
    if (look.hovered)
      scene.window->inject_pointer({Controls::kChipAt.x + 4, Controls::kChipAt.y + 4},
                                   {ui::PointerButton::left, ui::PointerEventKind::move});
    else
      scene.window->inject_pointer_exit();
    scene.set_theme(true);
    EXPECT_EQ(chip.background.background.get(), look.background_dark);
    EXPECT_EQ(chip.label.color.get(), look.text_dark);
    EXPECT_EQ(chip.chevron.color.get(), "#74747C"_rgba);
    EXPECT_EQ(chip.focus_ring.border_color.get(), "#8B9BFF"_rgba);
    scene.set_theme(false);
    EXPECT_EQ(chip.background.background.get(), look.background_light);
    EXPECT_EQ(chip.label.color.get(), look.text_light);
    EXPECT_EQ(chip.chevron.color.get(), "#8E8E96"_rgba);
    EXPECT_EQ(chip.focus_ring.border_color.get(), "#4453CF"_rgba);
  }
}

// The part of the frame where something is drawn, as x extents.
struct Ink {
  // Both stay -1 when nothing is found, which no pixel column can equal; callers test left for
  // that.
  int left = -1;
  int right = -1;
};

// The bottom row and the right column are excluded. Pixels with an alpha of 60 or less do not
// count, which leaves out faint edges and overlays such as #FFFFFF0F, whose alpha is 15.
Ink ink_in_rows(const ui::Image& frame, int top, int bottom, int from_x, int to_x) {
  Ink ink;
  for (int y = top; y < bottom; ++y) {
    for (int x = from_x; x < to_x; ++x) {
      if (frame.pixel(x, y).alpha > 60) {
        // The first hit is taken as it is, because a minimum with the initial -1 would stay at -1.
        // The right edge needs no such case, since a maximum starting from -1 works.
        ink.left = ink.left < 0 ? x : std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
      }
    }
  }
  return ink;
}

TEST(ToolbarChip, LongLabelsInAnyScriptAreElidedInsideTheChip) {
  QV_SKIP_UNLESS_PINNED_FONTS();
  const ui::PangoTextMeasurer measurer;
  // One label runs from left to right and the other, in Hebrew, from right to left, so eliding is
  // checked in both directions.
  for (const std::string label : {"Espace de travail — équipe", "מרחב עבודה ראשי לפרויקט"}) {
    for (const int repeats : {1, 4}) {
      SCOPED_TRACE(label + " × " + std::to_string(repeats));
      ControlScene scene(measurer);
      ToolbarChip& chip = scene.controls->chip;
      std::string text;
      for (int i = 0; i < repeats; ++i)
        text += (i == 0 ? "" : " ") + label;
      chip.text.set(text);
      const float width = chip.background.width.get();
      EXPECT_LE(chip.label.width.get(), 220);
      EXPECT_LE(width, 253);
      // A single label may fit within 220, so only the repeated one must reach the full width of
      // the chip.
      if (repeats > 1) {
        EXPECT_EQ(width, 253) << "long enough to be elided";
      }
      // Paint only the label: the text must not run into the chevron cell.
      ui::Renderer renderer(measurer);
      const ui::Image frame = renderer.render(scene.controls, Controls::kSize).value();
      const int chip_left = static_cast<int>(Controls::kChipAt.x);
      // Scans from the chip's left edge to the window's right edge. Rows 10 to 37 stay above the
      // text buttons, which start at 60, and the segment and icon button lie to the left of the
      // scanned columns.
      const Ink ink = ink_in_rows(frame, 10, 38, chip_left, 400);
      ASSERT_GE(ink.left, 0) << "the label is drawn";
      EXPECT_GE(ink.left, chip_left + 8);
      const float label_end = chip_left + chip.label.x.get() + chip.label.width.get();
      // The second scan stops where the chevron's holder begins, so the chevron cannot be taken
      // for text. At full width the label ends at 160 + 8 + 220 = 388 and the holder starts at
      // 394: text spilling into the gap of 6 is caught, with one pixel of tolerance.
      const Ink text_ink = ink_in_rows(frame, 10, 38, chip_left,
                                       static_cast<int>(chip.chevron_holder.x.get()) + chip_left);
      EXPECT_LE(text_ink.right, static_cast<int>(label_end) + 1);
    }
  }
}

TEST(TextButton, ItsFaceSitsInItsCellAndItsCaptionInTheMiddle) {
  ControlScene scene;
  Controls& c = *scene.controls;
  struct Expected {
    TextButton& button;
    ui::Length width;
    ui::Length caption_width;  // 7.5 a grapheme, 8.125 at weight 600
  };
  // "Details" has 7 graphemes at 7.5, which is 52.5, and "Retry" has 5 at 8.125, which is 40.625.
  // The button widths of 60 and 56 are fixed values with no stretch or shrink.
  for (const Expected& given : {Expected{c.details, 60, 52.5F}, Expected{c.retry, 56, 40.625F}}) {
    SCOPED_TRACE(given.button.caption.text.get());
    TextButton& button = given.button;
    EXPECT_EQ(button.width_info(), ui::LayoutInfo::fixed(given.width));
    EXPECT_EQ(button.holder.width.get(), given.width);
    EXPECT_EQ(button.holder.height.get(), 36);
    const ui::Rect holder = bounds_in(scene, button.holder);
    // The face of 26 is centred in the cell of 36, which leaves 5 above and below.
    EXPECT_EQ(bounds_in(scene, button.face), (ui::Rect{holder.x, holder.y + 5, given.width, 26}));
    EXPECT_EQ(button.face.border_radius.get(), 6);
    EXPECT_EQ(button.focus_ring.border_radius.get(), 6);
    // The touch area matches the face and not the cell, so the strips of 5 above and below it do
    // not react to the pointer.
    EXPECT_EQ(bounds_in(scene, button.touch), bounds_in(scene, button.face));
    EXPECT_EQ(button.touch.mouse_cursor.get(), ui::MouseCursor::pointer);
    // About 16.67, which a float cannot hold exactly; the expectation repeats the calculation so
    // that the comparison can be exact.
    const ui::Length line = 12.5F * 4 / 3;
    EXPECT_EQ(button.caption.width.get(), given.caption_width);
    EXPECT_EQ(button.caption.height.get(), line);
    // The space left over is split evenly: (60 - 52.5) / 2 = 3.75 for the details button.
    EXPECT_EQ(button.caption.x.get(), (given.width - given.caption_width) / 2);
    EXPECT_EQ(button.caption.y.get(), (26 - line) / 2);
  }
}

// Only the face colours depend on hover or translucency, so only they are listed; borders,
// captions and rings are checked by scheme in the test.
struct TextButtonLook {
  const char* name;
  bool dark;
  bool translucent;
  bool hovered;
  ui::Rgba8 details_face;
  ui::Rgba8 retry_face;
};

TEST(TextButton, AQuietFaceFillsUnderThePointerAndAProminentOneIsTheCard) {
  const TextButtonLook looks[] = {
      {"dark", true, false, false, ui::kTransparent, "#1B1B1E"_rgba},
      {"dark, hovered", true, false, true, "#FFFFFF0D"_rgba, "#1B1B1E"_rgba},
      {"light", false, false, false, ui::kTransparent, "#FFFFFF"_rgba},
      {"light, hovered", false, false, true, "#0000000A"_rgba, "#FFFFFF"_rgba},
      {"dark, translucent", true, true, false, ui::kTransparent, "#1E1E2399"_rgba},
      {"light, translucent", false, true, true, "#0000000A"_rgba, "#FFFFFFA6"_rgba},
  };
  for (const TextButtonLook& look : looks) {
    SCOPED_TRACE(look.name);
    // A fresh scene for each row, so neither translucency nor a hover carries over from the row
    // before.
    ControlScene scene;
    Controls& c = *scene.controls;
    scene.set_theme(look.dark);
    scene.globals->theme.translucent.set(look.translucent);
    // There is one pointer, so the buttons are hovered in turn and each face is checked while the
    // pointer is still on it.
    for (TextButton* button : {&c.details, &c.retry}) {
      if (look.hovered)
        scene.window->inject_pointer(inside_of(scene, button->face),
                                     {ui::PointerButton::left, ui::PointerEventKind::move});
      else
        scene.window->inject_pointer_exit();
      EXPECT_EQ(button->touch.hovered.get(), look.hovered);
      // Hover fills the quiet face only. The prominent one keeps the card colour of the scheme,
      // which changes with translucency instead: #1B1B1E becomes #1E1E2399 in the dark scheme.
      EXPECT_EQ(button->face.background.get(),
                button == &c.details ? look.details_face : look.retry_face);
    }
    EXPECT_EQ(c.details.face.border_width.get(), 0);
    EXPECT_EQ(c.details.caption.font_weight.get(), 400);
    EXPECT_EQ(c.details.caption.color.get(), look.dark ? "#A1A1A8"_rgba : "#5C5C63"_rgba);
    EXPECT_EQ(c.retry.face.border_width.get(), 1);
    EXPECT_EQ(c.retry.face.border_color.get(), look.dark ? "#FFFFFF17"_rgba : "#00000014"_rgba);
    EXPECT_EQ(c.retry.caption.font_weight.get(), 600);
    EXPECT_EQ(c.retry.caption.color.get(), look.dark ? "#EDEDEF"_rgba : "#18181B"_rgba);
    for (TextButton* button : {&c.details, &c.retry})
      EXPECT_EQ(button->focus_ring.border_color.get(), look.dark ? "#8B9BFF"_rgba : "#4453CF"_rgba);
  }
}

TEST(TextButton, AReleaseOutsideTheFaceIsNoClick) {
  ControlScene scene;
  Controls& c = *scene.controls;
  int clicks = 0;
  c.retry.clicked.set_handler([&clicks] { ++clicks; });
  const ui::Point inside = inside_of(scene, c.retry.face);
  scene.window->inject_pointer(inside, {ui::PointerButton::left, ui::PointerEventKind::down});
  // With the press at (84, 69), this moves to (84, 30), well above the face at y 65 and between
  // the segment, which ends at x 64, and the icon button, which starts at 100. The release
  // therefore lands on no control.
  scene.window->inject_pointer({inside.x, 30},
                               {ui::PointerButton::left, ui::PointerEventKind::move});
  scene.window->inject_pointer({inside.x, 30}, {ui::PointerButton::left, ui::PointerEventKind::up});
  EXPECT_EQ(clicks, 0);
}

TEST(TextButton, ItsTreeReportsAButtonAndClicksForItsDefaultAction) {
  // The base class pointer lets one loop check both concrete trees. The label is what the button
  // reports to assistive technology and may differ from the visible caption, as "Error details"
  // does from "Details".
  struct TreeCase {
    std::shared_ptr<TextButtonTree> tree;
    const char* label;
    const char* caption;
  };
  const TreeCase cases[] = {
      {std::make_shared<InnerComponent_rectangle_157>(RootLink()), "Error details", "Details"},
      {std::make_shared<InnerComponent_rectangle_165>(RootLink()), "Retry", "Retry"},
  };
  for (const TreeCase& given : cases) {
    SCOPED_TRACE(given.label);
    TextButtonTree& tree = *given.tree;
    int clicks = 0;
    tree.button.clicked.set_handler([&clicks] { ++clicks; });
    std::size_t face = 0;
    std::size_t caption = 0;
    // The accessibility calls take an item's index in the tree's shape, so the face and the
    // caption are looked up by address. Should neither be found, both indices stay 0, and the two
    // different states expected below cannot both match.
    for (std::size_t i = 0; i < tree.shape().items.size(); ++i) {
      face = &tree.item(i) == &tree.button.face ? i : face;
      caption = &tree.item(i) == &tree.button.caption ? i : caption;
    }
    // Compares the complete state, so any further attribute the button reported beyond these four
    // would fail as well.
    EXPECT_EQ(tree.accessible_state(face), (ui::AccessibleState{.role = ui::AccessibleRole::button,
                                                                .label = given.label,
                                                                .enabled = "true",
                                                                .has_default_action = true}));
    EXPECT_EQ(tree.accessible_state(caption),
              (ui::AccessibleState{.role = ui::AccessibleRole::text, .label = given.caption}));
    // The caption is plain text with no action of its own: the call must report false and leave
    // the click count at 0.
    EXPECT_FALSE(tree.accessible_default_action(caption));
    EXPECT_EQ(clicks, 0);
    // The default action raises the same clicked callback as the pointer and the keys do, so one
    // handler serves all three.
    EXPECT_TRUE(tree.accessible_default_action(face));
    EXPECT_EQ(clicks, 1);
  }
}

}  // namespace
