// The side panel: its column of header, rows and hint, every row kind with
// its parts, colours and knob, and the row's, stepper's and back button's
// pointer, key and accessibility behaviour.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "launcher_window/launcher_fixture.hpp"
#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_background/launcher_window/panel_components.hpp"
#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/keys.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::centre;
using qv_background::generated_LauncherWindow::testing::index_of;
namespace ui = qv_platform::ui;
namespace key = ui::key_text;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// The slots of a row's content, in tree order.
enum ContentSlot : std::size_t { kMark, kDecrease, kIncrease, kSwitch, kChevron };
// These slots belong to the root component. They are a separate numbering from ContentSlot, which
// counts within a single row's content, so the two must not be mixed.
constexpr std::size_t kHeaderSlot = 8;
constexpr std::size_t kRowsSlot = 9;
constexpr std::size_t kHintSlot = 10;

// Builds an enabled row that is not highlighted, with the fixed label "Agents"; tests change other
// fields on the result. The key is what the shell's calls report, so row_of("check", "c") shows up
// as panel_activate(c) when clicked.
PanelRow row_of(std::string kind, std::string key, bool checked = false) {
  return {.detail = "",
          .key = std::move(key),
          .kind = std::move(kind),
          .label = "Agents",
          .tone = "",
          .value = "",
          .checked = checked,
          .enabled = true,
          .highlighted = false};
}

// Opens a panel with given rows and finds its parts in the component tree. It is kept apart from
// the gtest fixture so that a test can also build several windows in turn, as EachKeyOfTheList
// does for its cases. The look-ups cast to the expected component type and give null when the type
// does not match.
struct PanelHarness : qv_background::generated_LauncherWindow::testing::LauncherHarness {
  // Sets active_panel directly and not through open_panel, so no panel_toggle is recorded and a
  // test's list of calls starts empty. A test that needs the list focused calls focus_panel
  // itself. Settling at the end brings the tree and the layout up to date before the look-ups
  // below are used.
  void open(std::vector<PanelRow> rows, std::string title = "Agents", std::string hint = "") {
    properties.panel_title.set(std::move(title));
    properties.panel_hint.set(std::move(hint));
    model = make_row_model(std::move(rows));
    properties.panel_rows.set(model);
    properties.active_panel.set("agents");
    settle();
  }
  // The index must be that of an existing row, since the result of subtree is unwrapped without a
  // check.
  std::shared_ptr<InnerComponent_panelrowitem_218> row(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_panelrowitem_218>(
        root.subtree(kRowsSlot, index).value());
  }
  // A row's slot 0 holds the divider line and slot 1 the content. A divider has nothing in slot 1,
  // so the range is checked first and null returned.
  std::shared_ptr<InnerComponent_empty_44> content(std::size_t index) {
    const auto item = row(index);
    if (item->subtree_range(1).value().end == 0)
      return nullptr;
    return std::dynamic_pointer_cast<InnerComponent_empty_44>(item->subtree(1, 0).value());
  }
  // Null means that the row is a divider, that its kind lacks this part, or that Part is not the
  // type found in that slot. The type and the slot have to be given as a matching pair, such as
  // InnerComponent_rectangle_45 with kMark.
  template <class Part>
  std::shared_ptr<Part> part(std::size_t index, ContentSlot slot) {
    const auto line = content(index);
    if (line == nullptr || line->subtree_range(slot).value().end == 0)
      return nullptr;
    return std::dynamic_pointer_cast<Part>(line->subtree(slot, 0).value());
  }
  // Needs an open panel, because the header's subtree is unwrapped without a range check.
  std::shared_ptr<InnerComponent_empty_207> header() {
    return std::dynamic_pointer_cast<InnerComponent_empty_207>(
        root.subtree(kHeaderSlot, 0).value());
  }
  // Unlike part, this has no range check, so panel_can_go_back must be set and the window settled
  // before it is called.
  std::shared_ptr<InnerComponent_rectangle_208> back_button() {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_208>(header()->subtree(0, 0).value());
  }
  // Gives the dark half of the palette pair, which is the half these windows draw with by default.
  // A test that switched the theme to light could not use it for its expected colours.
  Rgba8 color(PaletteColor which) { return kPalette[static_cast<std::size_t>(which)].pair.dark; }
  // The key goes to whatever has the focus, so a test of the list has to focus it first.
  void key_press(std::string_view text) { window->window().inject_key({std::string(text), {}}); }

  // Kept so that a test can change single rows in the open panel with set_row, without replacing
  // the model and so rebuilding the rows.
  PanelRowModel model;
};

class LauncherPanel : public ::testing::Test, public PanelHarness {};

// All the kinds are shown in one panel, so row i matches cases[i]. "count" appears twice because
// only a checked one has the stepper buttons, and "toggle" has content but none of the four parts.
TEST_F(LauncherPanel, EachKindHasItsParts) {
  struct KindCase {
    const char* kind;
    bool checked;
    bool content, mark, stepper, switch_, chevron;
  };
  const std::vector<KindCase> cases{
      {"divider", false, false, false, false, false, false},
      {"check", false, true, true, false, false, false},
      {"radio", true, true, true, false, false, false},
      {"count", false, true, true, false, false, false},
      {"count", true, true, true, true, false, false},
      {"stepper", false, true, false, true, false, false},
      {"switch", true, true, false, false, true, false},
      {"navigate", false, true, false, false, false, true},
      {"cycle", false, true, false, false, false, true},
      {"toggle", true, true, false, false, false, false},
  };
  std::vector<PanelRow> rows;
  for (const KindCase& given : cases)
    rows.push_back(row_of(given.kind, given.kind, given.checked));
  open(rows);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const KindCase& given = cases[i];
    SCOPED_TRACE(std::string(given.kind) + (given.checked ? " checked" : ""));
    // The divider line and the content exclude each other: slot 0 is filled exactly when slot 1 is
    // empty.
    EXPECT_EQ(row(i)->subtree_range(0).value().end, given.content ? 0u : 1u) << "divider line";
    // A divider is 11 high, its 1 high line having 5 above and 5 below; the other rows are 32
    // high.
    EXPECT_EQ(bounds_of(row(i)->row_item.background).height, given.content ? 32 : 11);
    // For a divider content(i) is null, so the checks on the parts have to be skipped.
    if (!given.content)
      continue;
    const auto line = content(i);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->subtree_range(kMark).value().end, given.mark ? 1u : 0u);
    EXPECT_EQ(line->subtree_range(kDecrease).value().end, given.stepper ? 1u : 0u);
    EXPECT_EQ(line->subtree_range(kIncrease).value().end, given.stepper ? 1u : 0u);
    EXPECT_EQ(line->subtree_range(kSwitch).value().end, given.switch_ ? 1u : 0u);
    EXPECT_EQ(line->subtree_range(kChevron).value().end, given.chevron ? 1u : 0u);
  }
}

// Offsets are taken from the top of the header. The header, the check row, the divider and the
// switch row take 32, 32, 11 and 32, so the rows start at 32, 64 and 75 and the hint at 107.
TEST_F(LauncherPanel, TheColumnStacksHeaderRowsAndHintInsideTheCard) {
  open({row_of("check", "a"), row_of("divider", "d"), row_of("switch", "s")}, "Agents", "A hint");
  const ui::Rect panel = bounds_of(root.panel_key_scope);
  const ui::Rect head = bounds_of(header()->holder);
  // The header is inset by 6 on the left and on the right, which is why its width is 12 less than
  // the panel's.
  EXPECT_EQ(head, (ui::Rect{panel.x + 6, panel.y + 7, panel.width - 12, 32}));
  EXPECT_EQ(bounds_of(row(0)->row_item.background).y, head.y + 32);
  EXPECT_EQ(bounds_of(row(1)->row_item.background).y, head.y + 64);
  EXPECT_EQ(bounds_of(row(2)->row_item.background).y, head.y + 75);
  const auto hint =
      std::dynamic_pointer_cast<InnerComponent_empty_220>(root.subtree(kHintSlot, 0).value());
  const ui::Rect hint_block = bounds_of(hint->holder);
  EXPECT_EQ(hint_block.y, head.y + 107);
  const ui::Rect hint_text = bounds_of(hint->hint);
  EXPECT_EQ(hint_text.x - hint_block.x, 10);
  EXPECT_EQ(hint_text.y - hint_block.y, 6);
  // The 12 is the gap of 6 above the text, checked just before, and as much again below it.
  EXPECT_EQ(hint_block.height, hint_text.height + 12);
  // The header and the rows make 107. The 13 on top of the hint block is the panel's vertical
  // padding, which includes the 7 above the header.
  EXPECT_EQ(root.panel_height.get(), 32 + 32 + 11 + 32 + hint_block.height + 13);
}

TEST_F(LauncherPanel, TheWindowGrowsByThePanelAndALongHintByWholeLines) {
  // Read before the panel opens, because every later height is compared with it, down to the exact
  // return when the panel closes.
  const ui::Length closed = root.window.height.get();
  open({row_of("check", "a"), row_of("stepper", "b")}, "Agents", "short");
  const ui::Length one_line = root.panel_height.get();
  EXPECT_EQ(root.window.height.get(), closed + one_line);
  // The replace covers all 400 characters, so no 'x' remains. The hint becomes three words of 80
  // letters with spaces between them, 242 characters in all, which is long enough to wrap.
  properties.panel_hint.set(std::string(400, 'x').replace(
      0, 400, std::string(80, 'w') + " " + std::string(80, 'w') + " " + std::string(80, 'w')));
  settle();
  const ui::Length line = ui::FakeTextMeasurer::line_height({.size = 11.5F});
  const ui::Length grown = root.panel_height.get() - one_line;
  EXPECT_GT(grown, 0);
  // The growth divided by the height of one line must be a whole number, within a small tolerance
  // for rounding. Zero would pass this too, so the check before it requires some growth.
  EXPECT_NEAR(grown / line, std::round(grown / line), 1e-3);
  EXPECT_EQ(root.window.height.get(), closed + root.panel_height.get());
  properties.active_panel.set("");
  settle();
  EXPECT_EQ(root.window.height.get(), closed);
}

// The button's face starts 4 into the header and is 24 wide, and another 4 follows it, so the
// title goes from 4 to 32, a shift of 28.
TEST_F(LauncherPanel, TheTitleMovesRightBy28WithTheBackButton) {
  open({row_of("navigate", "n")});
  const ui::Length head_x = bounds_of(header()->holder).x;
  EXPECT_EQ(bounds_of(header()->title).x - head_x, 4);
  properties.panel_can_go_back.set(true);
  settle();
  EXPECT_EQ(bounds_of(header()->title).x - head_x, 32);
  const ui::Rect back = bounds_of(back_button()->face);
  // The face is centred in the header of height 32: (32 - 24) / 2 = 4 from the top. In the same
  // way the icon of 13 sits (24 - 13) / 2 = 5.5 inside the face.
  EXPECT_EQ(back, (ui::Rect{head_x + 4, bounds_of(header()->holder).y + 4, 24, 24}));
  EXPECT_EQ(bounds_of(back_button()->icon.path_item),
            (ui::Rect{back.x + 5.5F, back.y + 5.5F, 13, 13}));
}

// The value is anchored to the right edge and the label to the left, and the detail fills what
// lies between them with a gap of 10 on each side.
TEST_F(LauncherPanel, ALongValueIsHeldTo220AndTheDetailTakesTheRest) {
  PanelRow long_value = row_of("check", "v");
  long_value.detail = "detail";
  long_value.value = std::string(200, 'v');
  open({long_value});
  const auto line = content(0);
  const ui::Rect body = bounds_of(row(0)->row_item.background);
  const ui::Rect label = bounds_of(line->label);
  const ui::Rect detail = bounds_of(line->detail);
  const ui::Rect value = bounds_of(line->value);
  // The label starts after a padding of 10, the mark of 16 and a gap of 10, so at 36 from the
  // row's left edge.
  EXPECT_EQ(label.x, body.x + 10 + 16 + 10);
  EXPECT_EQ(value.width, 220);
  EXPECT_EQ(value.x + value.width, body.x + body.width - 8);
  EXPECT_EQ(detail.x, label.x + label.width + 10);
  EXPECT_EQ(detail.x + detail.width + 10, value.x);
  EXPECT_EQ(line->value.overflow.get(), ui::TextOverflow::elide);
}

// The divider and the disabled count are both highlighted, so their transparent background shows
// that the highlight is ignored and not merely missing.
TEST_F(LauncherPanel, DividersAndDisabledRowsIgnoreThePointerAndMuteTheirLook) {
  PanelRow divider = row_of("divider", "div");
  divider.highlighted = true;
  PanelRow off = row_of("count", "off", true);
  off.enabled = false;
  off.tone = "error";
  off.value = "3";
  off.highlighted = true;
  PanelRow off_switch = row_of("switch", "sw", true);
  off_switch.enabled = false;
  open({divider, off, off_switch});
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    click(centre(bounds_of(row(i)->row_item.background)));
    EXPECT_EQ(row(i)->row_item.background.background.get(), ui::kTransparent);
  }
  // The press falls through to the card, which drags the window.
  EXPECT_EQ(shell.calls, Calls(3, "begin_window_drag()"));

  const ui::Rect body = bounds_of(row(0)->row_item.background);
  const auto line =
      std::dynamic_pointer_cast<InnerComponent_rectangle_41>(row(0)->subtree(0, 0).value());
  // The line is inset by 6 at both ends, and its 5 from the top puts it in the middle of the row's
  // 11.
  EXPECT_EQ(bounds_of(line->line), (ui::Rect{body.x + 6, body.y + 5, body.width - 12, 1}));
  EXPECT_EQ(line->line.background.get(), color(PaletteColor::border));

  // Being disabled mutes the label and the mark's border, but not everything: the value keeps the
  // colour of its tone, and the checked mark keeps its accent fill.
  EXPECT_EQ(content(1)->label.color.get(), color(PaletteColor::text_faint));
  EXPECT_EQ(content(1)->value.color.get(), color(PaletteColor::danger)) << "the tone wins";
  const auto mark = part<InnerComponent_rectangle_45>(1, kMark);
  EXPECT_EQ(mark->box.border_color.get(), color(PaletteColor::border));
  EXPECT_EQ(mark->box.background.get(), color(PaletteColor::accent));
  const auto toggle = part<InnerComponent_rectangle_67>(2, kSwitch);
  EXPECT_EQ(toggle->opacity.opacity.get(), 0.5F);
  // The row is checked, yet while disabled its switch is drawn as off: the knob stays at 2, where
  // an enabled and checked one comes to rest at 14.
  EXPECT_EQ(toggle->knob.x.get(), 2);
  EXPECT_EQ(toggle->track.background.get(), color(PaletteColor::fill_subtle));
}

// The three rows cover different states: the radio is highlighted and checked, while the check and
// navigate rows are neither. Comparing them shows what each state changes in the background, the
// mark and the label.
TEST_F(LauncherPanel, AnEnabledRowLightsUpAndMarksItsState) {
  PanelRow radio = row_of("radio", "r", true);
  radio.highlighted = true;
  PanelRow check = row_of("check", "c");
  open({radio, check, row_of("navigate", "n")});
  EXPECT_EQ(row(0)->row_item.background.background.get(), color(PaletteColor::fill_faint));
  EXPECT_EQ(row(1)->row_item.background.background.get(), ui::kTransparent);
  EXPECT_EQ(row(1)->row_item.touch.mouse_cursor.get(), ui::MouseCursor::default_cursor);

  const auto disc = part<InnerComponent_rectangle_45>(0, kMark);
  // The mark is 16 square, so a radius of 8 makes the radio's a full circle, while 5 leaves the
  // check's a rounded square.
  EXPECT_EQ(disc->box.border_radius.get(), 8);
  EXPECT_EQ(disc->box.border_width.get(), 0);
  EXPECT_TRUE(shown(disc->check.path_item));
  EXPECT_EQ(disc->check.path_item.stroke_width.get(), 2.6F);
  const ui::Rect box = bounds_of(disc->box);
  // This centres the mark in the row, (32 - 16) / 2 = 8, and the tick of 11 inside the mark, (16 -
  // 11) / 2 = 2.5.
  EXPECT_EQ(box.y - bounds_of(row(0)->row_item.background).y, 8);
  EXPECT_EQ(bounds_of(disc->check.path_item), (ui::Rect{box.x + 2.5F, box.y + 2.5F, 11, 11}));

  const auto square = part<InnerComponent_rectangle_45>(1, kMark);
  EXPECT_EQ(square->box.border_radius.get(), 5);
  EXPECT_EQ(square->box.border_width.get(), 1.5F);
  EXPECT_EQ(square->box.border_color.get(), color(PaletteColor::text_faint));
  EXPECT_FALSE(shown(square->check.path_item));

  EXPECT_EQ(content(0)->label.color.get(), color(PaletteColor::text));
  EXPECT_EQ(content(2)->label.color.get(), color(PaletteColor::text_muted));
  const auto chevron = part<InnerComponent_rectangle_72>(2, kChevron);
  const ui::Rect body = bounds_of(row(2)->row_item.background);
  // The chevron is 11 wide and ends 8 from the row's right edge; (32 - 11) / 2 = 10.5 centres it
  // vertically.
  EXPECT_EQ(bounds_of(chevron->chevron.path_item),
            (ui::Rect{body.x + body.width - 8 - 11, body.y + 10.5F, 11, 11}));

  // The row is reported by its key, "c", and not by its index or label.
  click(centre(bounds_of(row(1)->row_item.background)));
  EXPECT_EQ(shell.calls, Calls{"panel_activate(c)"});
  EXPECT_EQ(focused_item(), &root.panel_key_scope) << "the panel stays open";
}

// The test's own clock drives the slide, so the knob stands still until advance is called and its
// positions can be checked exactly.
TEST_F(LauncherPanel, TheKnobSlidesOnTheInjectedClock) {
  open({row_of("switch", "s")});
  const auto toggle = part<InnerComponent_rectangle_67>(0, kSwitch);
  EXPECT_EQ(toggle->knob.x.get(), 2);
  EXPECT_EQ(toggle->track.border_width.get(), 1);
  // The row is changed in place, so its component survives and toggle still points at the switch
  // on show. A new model would replace the row, and there would be no slide to watch.
  model->set_row(0, row_of("switch", "s", true));
  settle();
  // The colour and the border change at once, and only the knob is animated.
  EXPECT_EQ(toggle->knob.x.get(), 2) << "the slide starts where the knob is";
  EXPECT_EQ(toggle->track.background.get(), color(PaletteColor::accent));
  EXPECT_EQ(toggle->track.border_width.get(), 0);
  backend.clock().advance(60ms);
  settle();
  // The slide is eased: after 60 ms the knob has covered 0.6846 of the 12 from 2 to 14 and stands
  // at about 10.2, where a steady motion that ends at 120 ms would be at 8.
  EXPECT_NEAR(toggle->knob.x.get(), 2 + 12 * 0.6846F, 1e-3);
  backend.clock().advance(60ms);
  settle();
  EXPECT_EQ(toggle->knob.x.get(), 14);
  EXPECT_EQ(bounds_of(toggle->knob).y - bounds_of(toggle->track).y, 2);
}

// Every case gets a window of its own, because some keys close the panel and move the focus, which
// would carry over into the next case.
TEST(LauncherPanelKeys, EachKeyOfTheList) {
  struct KeyCase {
    const char* name;
    bool can_go_back;
    bool activation_closes;
    std::string_view key;
    Calls calls;
    bool panel_open_after;
    bool list_focused_after;
    // Has a default so that only the cases with an empty list need to name it. Up and Down are
    // still reported with no rows, so it is left to the shell to decide what the step means.
    bool with_rows = true;
  };
  // Escape and Backspace both go back in a sub-panel, but at the top Escape closes the panel while
  // Backspace does nothing. Where the panel closes, the focus is expected back in the prompt.
  const std::vector<KeyCase> cases{
      {"Up", false, false, key::kUpArrow, {"panel_navigate(-1)"}, true, true},
      {"Down", false, false, key::kDownArrow, {"panel_navigate(1)"}, true, true},
      {"Return keeping the panel",
       false,
       false,
       key::kReturn,
       {"panel_activate_highlighted()"},
       true,
       true},
      {"Return closing the panel",
       false,
       true,
       key::kReturn,
       {"panel_activate_highlighted()", "panel_close()"},
       false,
       false},
      {"Left", false, false, key::kLeftArrow, {"panel_adjust_highlighted(-1)"}, true, true},
      {"Right", false, false, key::kRightArrow, {"panel_adjust_highlighted(1)"}, true, true},
      {"Escape in a sub-panel", true, false, key::kEscape, {"panel_back()"}, true, true},
      {"Escape at the top", false, false, key::kEscape, {"panel_close()"}, false, false},
      {"Backspace in a sub-panel", true, false, key::kBackspace, {"panel_back()"}, true, true},
      {"Backspace at the top", false, false, key::kBackspace, {}, true, true},
      {"a letter", false, false, "x", {}, true, true},
      {"Up with no rows", false, false, key::kUpArrow, {"panel_navigate(-1)"}, true, true, false},
      {"Down with no rows",
       false,
       false,
       key::kDownArrow,
       {"panel_navigate(1)"},
       true,
       true,
       false},
  };
  for (const KeyCase& given : cases) {
    SCOPED_TRACE(given.name);
    PanelHarness launcher;
    launcher.properties.panel_can_go_back.set(given.can_go_back);
    launcher.open(given.with_rows
                      ? std::vector<PanelRow>{row_of("check", "a"), row_of("stepper", "b")}
                      : std::vector<PanelRow>{});
    LauncherCallbacks& on = launcher.window->callbacks();
    // This takes the place of the shell's handler, so it has to record the call itself. Closing
    // the panel from inside it checks that the key handling copes with the panel going away during
    // the activation.
    on.panel_activate_highlighted.set_handler([&, closes = given.activation_closes] {
      launcher.shell.calls.push_back("panel_activate_highlighted()");
      if (closes)
        on.panel_close.call();
    });
    on.focus_panel.call();
    launcher.settle();
    // Drops whatever the set-up recorded, so that the comparison covers the key press alone.
    launcher.shell.calls.clear();
    launcher.key_press(given.key);
    EXPECT_EQ(launcher.shell.calls, given.calls);
    EXPECT_EQ(launcher.root.panel_open.get(), given.panel_open_after);
    // The two items have different types, so one pointer is cast to the common base to give the
    // conditional a single type.
    EXPECT_EQ(launcher.focused_item(), given.list_focused_after
                                           ? &launcher.root.panel_key_scope
                                           : static_cast<ui::Item*>(&launcher.root.prompt_input));
  }
}

// A stepper button must report the row it shows at the time of the press, not the one it was
// created for. The test presses, swaps the two rows and presses again.
TEST_F(LauncherPanel, SteppersAdjustTheirRowByKeyAndFocusTheList) {
  PanelRow agents = row_of("stepper", "agents");
  agents.value = "2";
  PanelRow count = row_of("count", "count", true);
  count.label = "Retries";
  open({agents, count});
  // The focus is put in the prompt so that its move to the list after the click can be seen.
  root.focus_prompt_at_end();
  settle();
  ASSERT_EQ(focused_item(), &root.prompt_input);

  const auto increase = part<InnerComponent_rectangle_59>(0, kIncrease);
  const ui::Rect body = bounds_of(row(0)->row_item.background);
  const ui::Rect face = bounds_of(increase->face);
  // The button of 20 is centred in the row, (32 - 20) / 2 = 6, and its icon of 12 has 4 around it.
  EXPECT_EQ(face.y - body.y, 6);
  EXPECT_EQ(face.width, 20);
  EXPECT_EQ(bounds_of(increase->icon.path_item), (ui::Rect{face.x + 4, face.y + 4, 12, 12}));
  click(centre(face));
  EXPECT_EQ(shell.calls, Calls{"panel_adjust(agents, 1)"}) << "the row is not activated";
  EXPECT_EQ(focused_item(), &root.panel_key_scope);

  // The app shell reorders its rows: the same instance now shows "count".
  model->set_row(0, count);
  // With both rows replaced in place, row 0 now shows "count" and row 1 "agents". Each of them has
  // a stepper, so the same buttons can be pressed in either position.
  model->set_row(1, agents);
  settle();
  shell.calls.clear();
  click(centre(bounds_of(part<InnerComponent_rectangle_50>(0, kDecrease)->face)));
  EXPECT_EQ(shell.calls, Calls{"panel_adjust(count, -1)"});

  const auto decrease = part<InnerComponent_rectangle_50>(1, kDecrease);
  // index_of has no end condition, so the item given must belong to this very component; for any
  // other item the search would run past the array.
  const std::size_t face_index = index_of(*decrease, decrease->face);
  const ui::AccessibleState state = decrease->accessible_state(face_index);
  // The label is built from the row's label, so "Decrease Agents" and not "Decrease Retries" shows
  // that it followed the swap as well.
  EXPECT_EQ(state.label, "Decrease Agents");
  EXPECT_EQ(state.enabled, "true");
  EXPECT_TRUE(state.has_default_action);
  shell.calls.clear();
  EXPECT_TRUE(decrease->accessible_default_action(face_index));
  EXPECT_EQ(shell.calls, Calls{"panel_adjust(agents, -1)"});
}

// Comparing the whole list of calls shows that one click goes back once and does not also activate
// a row or drag the window. The default action has to lead to the same call as the click.
TEST_F(LauncherPanel, BackGoesBackOnceAndFocusesTheList) {
  properties.panel_can_go_back.set(true);
  open({row_of("check", "a")});
  root.focus_prompt_at_end();
  settle();
  const auto back = back_button();
  click(centre(bounds_of(back->face)));
  EXPECT_EQ(shell.calls, Calls{"panel_back()"});
  EXPECT_EQ(focused_item(), &root.panel_key_scope);

  const std::size_t face_index = index_of(*back, back->face);
  const ui::AccessibleState state = back->accessible_state(face_index);
  EXPECT_EQ(state.label, "Back");
  EXPECT_EQ(state.role, ui::AccessibleRole::button);
  shell.calls.clear();
  EXPECT_TRUE(back->accessible_default_action(face_index));
  EXPECT_EQ(shell.calls, Calls{"panel_back()"});
}

// A check row is announced as a button with a checked state, and its states are the strings "true"
// and "false" rather than booleans. Its default action reports the same panel_activate call as a
// click.
TEST_F(LauncherPanel, ARowReportsItselfAndActsForAssistiveTechnology) {
  PanelRow chosen = row_of("check", "a", true);
  chosen.value = "on";
  open({chosen});
  const auto item = row(0);
  const std::size_t body = index_of(*item, item->row_item.background);
  const ui::AccessibleState state = item->accessible_state(body);
  EXPECT_EQ(state.role, ui::AccessibleRole::button);
  EXPECT_EQ(state.label, "Agents");
  EXPECT_EQ(state.value, "on");
  EXPECT_EQ(state.checked, "true");
  EXPECT_EQ(state.enabled, "true");
  EXPECT_TRUE(item->accessible_default_action(body));
  EXPECT_EQ(shell.calls, Calls{"panel_activate(a)"});
}

// A click on a row normally leaves the focus on the list. Here the handler closes the panel during
// the activation, so the focus must not return to a list that is no longer open.
TEST_F(LauncherPanel, ActivationThatClosesThePanelFocusesThePrompt) {
  open({row_of("check", "close")});
  window->callbacks().panel_activate.set_handler(
      [&](const std::string&) { window->callbacks().panel_close.call(); });
  // The list gets the focus first, so that the prompt can only have it at the end if closing the
  // panel moved it there.
  window->callbacks().focus_panel.call();
  settle();
  click(centre(bounds_of(row(0)->row_item.background)));
  EXPECT_EQ(focused_item(), &root.prompt_input);
}

// Everything that could be a stop is made visible first, so that what Tab leaves out is left out
// by rule and not because it is absent.
TEST_F(LauncherPanel, TabReachesTheListButNeitherSteppersNorBack) {
  properties.prompt_text.set("fix");
  properties.panel_can_go_back.set(true);
  // A mention chip's remove button and an artifact's delete button are no
  // stops either; Stop audio, Stop screen context, Details and Retry are.
  window->set_mention_chips(make_row_model<MentionChip>({{"agent", "claude"}}));
  properties.audio_status_visible.set(true);
  properties.screen_context_active.set(true);
  window->set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>(
      {{.detail = "", .id = "a1", .label = "take.wav", .policy = "", .deletable = true}}));
  properties.submission_error.set("daemon unreachable");
  properties.submission_details_available.set(true);
  open({row_of("stepper", "s"), row_of("count", "c", true)});
  root.focus_prompt_at_end();
  settle();
  std::vector<ui::Item*> reached;
  // There are 13 stops counting the prompt. Starting from the prompt, the thirteenth Tab must
  // arrive there again, which shows that the order is a closed loop.
  for (int i = 0; i < 13; ++i) {
    window->window().inject_key({std::string(key::kTab), {}});
    reached.push_back(focused_item());
  }
  // The component pointer is only temporary here. The address of its focus item stays usable
  // because the window keeps the component as long as its subtree is not rebuilt.
  const auto chip = [&](std::size_t slot) {
    return &std::dynamic_pointer_cast<ToolbarChipTree>(root.subtree(slot, 0).value())->chip.focus;
  };
  // These buttons are two levels down: slot 3 of the root holds the submission part, and the slot
  // given picks the button within it.
  const auto submission_button = [&](std::size_t slot) {
    return &std::dynamic_pointer_cast<TextButtonTree>(
                root.subtree(3, 0).value()->subtree(slot, 0).value())
                ->button.focus;
  };
  // Works like submission_button, but through slot 2 of the root, whose parts 0 and 1 are the two
  // status chips with a stop button.
  const auto stop = [&](std::size_t part) {
    return &std::dynamic_pointer_cast<StatusChip>(
                root.subtree(2, 0).value()->subtree(part, 0).value())
                ->stop.focus;
  };
  const std::vector<ui::Item*> expected{stop(0),
                                        stop(1),
                                        submission_button(0),
                                        submission_button(1),
                                        &root.task_segment.focus,
                                        &root.chat_segment.focus,
                                        chip(4),
                                        chip(5),
                                        &root.options_button.focus,
                                        &root.send_focus,
                                        &root.panel_key_scope,
                                        &root.focus_sink,
                                        &root.prompt_input};
  // The complete lists are compared, so a wrong order fails, and so does an extra stop such as a
  // stepper, the back button or a chip's remove button.
  EXPECT_EQ(reached, expected);
}

}  // namespace
