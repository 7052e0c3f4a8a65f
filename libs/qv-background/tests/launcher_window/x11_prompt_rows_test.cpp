// The autocomplete list, the mention chips and the submission row in a real
// X11 window under a private Xvfb, drawn with pango: where they are, their
// colours in both schemes, labels of any script inside their chips, and
// XTest clicks giving what the headless clicks give.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/x11_launcher_fixture.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;
using qv_testkit::blend;
using qv_testkit::probe;
using Calls = std::vector<std::string>;

// Puts rows, chips and submission states into a live launcher window and checks where they land,
// what is drawn there and what a pointer click sets off. The fixture's helpers hand a model to the
// window and pump it, reach the resulting component through the root's subtrees, and turn its
// items into window rectangles. Those rectangles then aim pixel probes at a captured frame, or
// real clicks whose effect is read back from the shell's recorded calls and the window's
// properties. Rows must be shown before a test asks for one, because the subtree indexes follow
// the model.
struct RowSchemeColours {
  bool dark;
  ui::Rgba8 card, highlight, accent_soft, danger, warning, accent;
};
// Highlight and accent_soft carry an alpha byte, so they have to be blended over the card before
// they can be compared with a drawn pixel; the other colours are opaque and compared as they are.
// The dark entry must stay first, since the chip test picks it by index.
const RowSchemeColours kRowSchemes[] = {
    {true, "#1B1B1E"_rgba, "#FFFFFF0F"_rgba, "#8B9BFF21"_rgba, "#FF7A7A"_rgba, "#F2B35B"_rgba,
     "#8B9BFF"_rgba},
    {false, "#FFFFFF"_rgba, "#0000000B"_rgba, "#4453CF17"_rgba, "#C82828"_rgba, "#9A5B00"_rgba,
     "#4453CF"_rgba},
};

AutocompleteRow agent_option(std::string label, bool highlighted = false) {
  return {.detail = "agent",
          .kind = "agent",
          .kind_label = "Agent",
          .label = std::move(label),
          .insert_text = "",
          .highlighted = highlighted};
}

class X11PromptRows : public X11LauncherFixture {
 protected:
  // Finds the item by its address, so it needs the very object in the tree, not a copy. Items are
  // placed afresh on each call, which lets a rectangle taken after a change reflect that change.
  // An item not found fails the test without ending it, and the empty rectangle lets the remaining
  // checks run.
  ui::Rect bounds_of(const ui::Item& item) {
    for (const ui::PlacedItem& placed : ui::place_items(window->window().root())) {
      if (&placed.ref.item() == &item)
        return placed.bounds;
    }
    ADD_FAILURE() << "the item is not in the window's tree";
    return {};
  }
  void show_options(std::vector<AutocompleteRow> rows) {
    window->set_autocomplete_rows(make_row_model(std::move(rows)));
    properties().autocomplete_visible.set(true);
    pump();
  }
  void show_chips(std::vector<MentionChip> chips) {
    window->set_mention_chips(make_row_model(std::move(chips)));
    pump();
  }
  // The root's subtree 0 is the option list, 1 the chips and 3 the submission row; the inner index
  // is the position in the model. The cast gives null if another component sits there.
  std::shared_ptr<InnerComponent_rectangle_91> option_row(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_91>(
        window->root().subtree(0, 0).value()->subtree(0, index).value());
  }
  std::shared_ptr<InnerComponent_mentionchipitem_102> chip(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_mentionchipitem_102>(
        window->root().subtree(1, 0).value()->subtree(0, index).value());
  }
  std::shared_ptr<InnerComponent_rectangle_151> submission() {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_151>(
        window->root().subtree(3, 0).value());
  }
  // Clicks the middle of `item` through XTest.
  void click_on(const ui::Item& item) {
    // A box of {8, 88, 624, 32} is clicked at (320, 104).
    const ui::Rect box = bounds_of(item);
    const auto pointer = typer();
    // A failed assertion leaves only this helper, so the calling test goes on and its own
    // expectations fail too.
    ASSERT_NE(pointer, nullptr);
    pointer->move_pointer(static_cast<int>(box.x + box.width / 2),
                          static_cast<int>(box.y + box.height / 2));
    pointer->click();
  }
};

TEST_F(X11PromptRows, TheListStartsUnderThePromptWithItsHighlightedRowTinted) {
  show_options({agent_option("claude"), agent_option("codex", true), agent_option("cline")});
  for (const RowSchemeColours& scheme : kRowSchemes) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    set_theme(scheme.dark);
    EXPECT_EQ(bounds_of(option_row(0)->background).y, 56);
    const ui::Rect lit = bounds_of(option_row(1)->background);
    // The first row starts at 56 and rows are 32 high, so the second starts at 88. A margin of 8
    // on both sides leaves 624 of the 640 width.
    EXPECT_EQ(lit, (ui::Rect{8, 88, 624, 32}));
    // Right of the kind's name, clear of the rounded corners.
    EXPECT_TRUE(
        probe(frame(), {lit.x + lit.width - 6, lit.y + 16}, blend(scheme.highlight, scheme.card)));
    const ui::Rect plain = bounds_of(option_row(2)->background);
    EXPECT_TRUE(probe(frame(), {plain.x + plain.width - 6, plain.y + 16}, scheme.card));
  }
}

TEST_F(X11PromptRows, TheStatusDotIsRedAmberOrAccent) {
  struct DotCase {
    const char* name;
    const char* error;
    const char* notice;
    const char* tone;
    bool busy;
    // A pointer to member, so that one case can name its colour once and have it looked up in both
    // schemes.
    ui::Rgba8 RowSchemeColours::*colour;
  };
  // The first case is busy as well, so an error must outrank busy; the busy case keeps the warning
  // tone and must still show the accent.
  const DotCase cases[] = {
      {"error", "daemon unreachable", "", "", true, &RowSchemeColours::danger},
      {"warning notice", "", "queued behind another task", "warning", false,
       &RowSchemeColours::warning},
      {"busy", "", "", "warning", true, &RowSchemeColours::accent},
      {"success notice", "", "Task handed to daemon", "success", false, &RowSchemeColours::accent},
  };
  for (const DotCase& given : cases) {
    // Each case sets all four properties, so nothing from the case before can decide the colour.
    properties().submission_error.set(given.error);
    properties().submission_notice.set(given.notice);
    properties().submission_tone.set(given.tone);
    properties().submission_busy.set(given.busy);
    for (const RowSchemeColours& scheme : kRowSchemes) {
      SCOPED_TRACE(std::string(given.name) + (scheme.dark ? ", dark" : ", light"));
      set_theme(scheme.dark);
      const ui::Rect dot = bounds_of(submission()->dot);
      // The dot's top is 56 + 14.5 = 70.5, and half its size of 7 puts the probe in its centre at
      // (29.5, 74).
      EXPECT_EQ(dot, (ui::Rect{26, 56 + 14.5F, 7, 7}));
      EXPECT_TRUE(probe(frame(), {dot.x + 3.5F, dot.y + 3.5F}, scheme.*given.colour));
    }
  }
}

TEST_F(X11PromptRows, LabelsOfAnyScriptStayInsideTheirChips) {
  set_theme(true);
  const RowSchemeColours& dark = kRowSchemes[0];
  const ui::Rgba8 chip_fill = blend(dark.accent_soft, dark.card);
  show_chips({{"file", "\u062A\u0642\u0631\u064A\u0631-\u0627\u0644\u0631\u0628\u0639.md"},
              {"file", "\u8A2D\u8A08\u66F8.md"},
              {"workflow", "\U0001F680 launch"}});
  // Starts one gap of 6 before the first chip, so the same check in the loop expects 18 for it.
  // With a label 40 wide the chip is 96 wide, ends at 114, and the next must start at 120.
  ui::Length right_of_previous = 18 - 6;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto shown = chip(i);
    const ui::Rect body = bounds_of(shown->background);
    const ui::Rect label = bounds_of(shown->label);
    const ui::Rect remove = bounds_of(shown->remove_face);
    EXPECT_EQ(body.x, right_of_previous + 6);
    EXPECT_EQ(body.width, label.width + 56);
    right_of_previous = body.x + body.width;
    EXPECT_GT(ink(label, chip_fill), 0) << "the label is drawn";
    EXPECT_EQ(ink({label.x - 5, body.y + 2, 4, 22}, chip_fill), 0) << "nothing left of it";
    // The strip begins one pixel after the label and ends one before the button: with a label
    // ending at 60 and a button at 66 it covers 61 to 65.
    EXPECT_EQ(ink({label.x + label.width + 1, body.y + 2, remove.x - label.x - label.width - 2, 22},
                  chip_fill),
              0)
        << "nothing between it and the remove button";
  }
}

TEST_F(X11PromptRows, AChipWiderThanTheCardIsClippedByIt) {
  show_chips({{"file", std::string(140, 'w')}});
  const auto shown = chip(0);
  const ui::Rect body = bounds_of(shown->background);
  EXPECT_GT(bounds_of(shown->label).width, 900);
  EXPECT_GT(body.width, 640);
  const ui::Image& drawn = frame();
  // The card's right border is drawn over the chip's row as it is over the
  // toolbar's: the chip stays inside the card's clip.
  const ui::Rgba8 border_by_chip = drawn.pixel(639, static_cast<int>(body.y + 13));
  // Both samples lie in column 639, at 13 and 65 pixels below the chip's top.
  const ui::Rgba8 border_by_toolbar = drawn.pixel(639, static_cast<int>(body.y + 26 + 12 + 27));
  EXPECT_TRUE(qv_testkit::near(border_by_chip, border_by_toolbar));
}

TEST_F(X11PromptRows, XTestClicksGiveTheHeadlessSequences) {
  properties().prompt_text.set("fix @cl");
  show_options({agent_option("claude"), agent_option("codex"), agent_option("cline")});
  shell->autocomplete_accept_answer = "fix @cline ";
  click_on(option_row(2)->background);
  // The row is selected before it is accepted, and accepting passes the prompt text as it stood at
  // the click; the shell's answer then replaces that text whole.
  EXPECT_EQ(shell->calls, (Calls{"autocomplete_select(2)", "autocomplete_accept(fix @cl)"}));
  EXPECT_EQ(properties().prompt_text.get(), "fix @cline ");

  shell->calls.clear();
  properties().autocomplete_visible.set(false);
  show_chips({{"agent", "cline"}, {"file", "a.rs"}});
  shell->mention_remove_answer = "fix ";
  click_on(chip(0)->remove_face);
  EXPECT_EQ(shell->calls, Calls{"mention_remove(0)"});
  EXPECT_EQ(properties().prompt_text.get(), "fix ");
  // With no focused item this stays null, so the comparison below fails instead of dereferencing
  // nothing.
  const ui::Item* focused =
      window->window().focused_item() ? &window->window().focused_item()->item() : nullptr;
  EXPECT_EQ(focused, &window->root().prompt_input);
}

}  // namespace
