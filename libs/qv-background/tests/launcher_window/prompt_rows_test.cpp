// The rows between the prompt and the toolbar: the autocomplete list and its
// rows, the mention chips, and the submission status row with Details and
// Retry; their geometry, colours, clicks, keys and accessibility.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/launcher_fixture.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_platform/ui/keys.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::centre;
using qv_background::generated_LauncherWindow::testing::index_of;
namespace ui = qv_platform::ui;
namespace key = ui::key_text;
using namespace qv_platform::ui::color_literals;
using Calls = std::vector<std::string>;

// Positions of the root's child slots, passed to root.subtree() and root.subtree_range(). They
// must match the component's own numbering: the accessors below cast what they find there to one
// fixed type, and the cast gives null for another type.
constexpr std::size_t kListSlot = 0;
constexpr std::size_t kChipsSlot = 1;
constexpr std::size_t kSubmissionSlot = 3;

// Builds a row whose kind is fixed to "agent" and whose insert_text is empty; kind_label is
// independent of that, so a row shown as "File" still carries the agent kind.
AutocompleteRow option(std::string label, std::string detail = "", std::string kind_label = "Agent",
                       bool highlighted = false) {
  return {.detail = std::move(detail),
          .kind = "agent",
          .kind_label = std::move(kind_label),
          .label = std::move(label),
          .insert_text = "",
          .highlighted = highlighted};
}

// Shared by the three fixtures below. The accessors look the tree up anew on each call, so call
// them after the row exists and call them again after it may have been rebuilt; a pointer kept
// from before still refers to the old component.
struct PromptRowsHarness : qv_background::generated_LauncherWindow::testing::LauncherHarness {
  // The model goes in before the list is made visible, and settle() runs last so that geometry and
  // colours can be read at once. An empty vector still opens the list, just with no rows in it.
  void show_options(std::vector<AutocompleteRow> rows) {
    window->set_autocomplete_rows(make_row_model(std::move(rows)));
    properties.autocomplete_visible.set(true);
    settle();
  }
  void show_chips(std::vector<MentionChip> chips) {
    window->set_mention_chips(make_row_model(std::move(chips)));
    settle();
  }
  std::shared_ptr<InnerComponent_empty_90> list() {
    return std::dynamic_pointer_cast<InnerComponent_empty_90>(root.subtree(kListSlot, 0).value());
  }
  // Option rows are children of the list, not of the root, so the lookup goes through list() and
  // needs the list to be open.
  std::shared_ptr<InnerComponent_rectangle_91> option_row(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_91>(
        list()->subtree(0, index).value());
  }
  std::shared_ptr<InnerComponent_empty_101> strip() {
    return std::dynamic_pointer_cast<InnerComponent_empty_101>(root.subtree(kChipsSlot, 0).value());
  }
  std::shared_ptr<InnerComponent_mentionchipitem_102> chip(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_mentionchipitem_102>(
        strip()->subtree(0, index).value());
  }
  std::shared_ptr<InnerComponent_rectangle_151> submission() {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_151>(
        root.subtree(kSubmissionSlot, 0).value());
  }
  // Slot 0 is Details and slot 1 is Retry. Each holds one button at index 0, and none while
  // submission_details_available is false.
  std::shared_ptr<TextButtonTree> button(std::size_t slot) {
    return std::dynamic_pointer_cast<TextButtonTree>(submission()->subtree(slot, 0).value());
  }
  // The error alone brings up the row with its text; the second property is what adds Details and
  // Retry, which is why both are set here.
  void fail_submission(std::string error) {
    properties.submission_error.set(std::move(error));
    properties.submission_details_available.set(true);
    settle();
  }
  // Sends a move without a press. The pointer then stays where it is, so a later check that needs
  // an unhovered item has to call inject_pointer_exit() first.
  void hover(const ui::Item& item) {
    window->window().inject_pointer(centre(bounds_of(item)),
                                    {ui::PointerButton::left, ui::PointerEventKind::move});
  }
  void key_press(std::string_view text) { window->window().inject_key({std::string(text), {}}); }
  void set_theme(bool dark) {
    window->theme().theme_override.set(dark ? "dark" : "light");
    settle();
  }
  // Cursor and anchor both have to sit at the end of the text: the first alone would also accept a
  // selection that merely ends there.
  bool caret_at_end() {
    const std::size_t end = root.prompt_input.text.get().size();
    return root.prompt_input.cursor_position.get() == end &&
           root.prompt_input.anchor_position.get() == end;
  }
};

class LauncherAutocompleteList : public ::testing::Test, public PromptRowsHarness {};
class LauncherMentionChips : public ::testing::Test, public PromptRowsHarness {};
class LauncherSubmissionRow : public ::testing::Test, public PromptRowsHarness {};

// The height is 32 a row plus 8, so three rows take 3 * 32 + 8 = 104, but an empty list takes 0
// and not 8. The window grows from 112 by the same amount.
TEST_F(LauncherAutocompleteList, TakesThirtyTwoARowAndEightBelowButNothingWhenEmpty) {
  struct HeightCase {
    std::size_t rows;
    ui::Length height;
  };
  for (const HeightCase given : {HeightCase{0, 0}, HeightCase{1, 40}, HeightCase{3, 104}}) {
    SCOPED_TRACE(given.rows);
    // One launcher serves the three cases, so the list also has to grow correctly from its
    // previous row count.
    show_options(std::vector<AutocompleteRow>(given.rows, option("claude")));
    const ui::Rect list_box = bounds_of(list()->list);
    EXPECT_EQ(list_box.y, 56) << "right under the prompt";
    EXPECT_EQ(list_box.height, given.height);
    EXPECT_EQ(root.window.height.get(), 112 + given.height);
    // Rows are inset by 8 on both sides, 640 - 16 = 624, and the third one starts at 56 + 64 =
    // 120.
    for (std::size_t i = 0; i < given.rows; ++i)
      EXPECT_EQ(bounds_of(option_row(i)->background), (ui::Rect{8, 56 + 32.0F * i, 624, 32}));
  }
}

// Label and detail share what the kind name leaves, 556 - 66 = 490. A 50-grapheme label takes 390
// and leaves the detail 100. A 70-grapheme label asks for 546, so the detail drops to 7.2, one
// grapheme of its own text, and the label is cut to 482.8.
TEST_F(LauncherAutocompleteList, TheDetailGivesWayFirstAndTheKindNameNever) {
  struct WidthCase {
    const char* name;
    std::size_t label_graphemes;
    ui::Length label_width;  // 7.8 a grapheme at 13
    ui::Length detail_width;
  };
  // 624 wide: 556 for the texts after the paddings, gaps and icon; the kind
  // name "Repository" takes 66 (6.6 a grapheme at 11), the detail asks 144.
  const WidthCase cases[] = {
      {"room to spare: the detail takes it", 20, 156, 334},
      {"the detail shrinks for the label", 50, 390, 100},
      {"the detail at its ellipsis, then the label", 70, 482.8F, 7.2F},
  };
  for (const WidthCase& given : cases) {
    SCOPED_TRACE(given.name);
    show_options(
        {option(std::string(given.label_graphemes, 'l'), std::string(20, 'd'), "Repository")});
    const auto row = option_row(0);
    const ui::Rect body = bounds_of(row->background);
    EXPECT_EQ(bounds_of(row->icon_holder).x, body.x + 12);
    // The widths come out of float arithmetic on 7.8, 7.2 and 6.6 a grapheme, hence the tolerance
    // instead of an exact comparison.
    EXPECT_NEAR(row->title.width.get(), given.label_width, 1e-3);
    EXPECT_NEAR(row->detail.width.get(), given.detail_width, 1e-3);
    EXPECT_EQ(row->kind_label.width.get(), 66) << "whole";
    const ui::Rect kind = bounds_of(row->kind_label);
    // The kind name ends 12 short of the row's right edge whatever the other two texts do, which
    // shows that they fill the space between exactly.
    EXPECT_NEAR(kind.x + kind.width, body.x + body.width - 12, 1e-3);
    EXPECT_EQ(row->title.overflow.get(), ui::TextOverflow::elide);
    EXPECT_EQ(row->detail.overflow.get(), ui::TextOverflow::elide);
  }
}

// One combination of highlight and hover in one scheme, with the row background and icon colour it
// must produce.
struct OptionLook {
  const char* name;
  bool highlighted;
  bool hovered;
  bool dark;
  ui::Rgba8 background;
  ui::Rgba8 icon;
};

// Highlight and hover backgrounds differ by a small step in alpha, 0F against 0D in dark and 0B
// against 0A in light, so the "both" rows prove which one wins. Their icon has the highlight's
// accent colour, while hovering alone leaves it muted.
TEST_F(LauncherAutocompleteList, TheHighlightWinsOverThePointerAndOnlyItTintsTheIcon) {
  const OptionLook looks[] = {
      {"highlighted", true, false, true, "#FFFFFF0F"_rgba, "#8B9BFF"_rgba},
      {"hovered", false, true, true, "#FFFFFF0D"_rgba, "#74747C"_rgba},
      {"both", true, true, true, "#FFFFFF0F"_rgba, "#8B9BFF"_rgba},
      {"neither", false, false, true, ui::kTransparent, "#74747C"_rgba},
      {"highlighted", true, false, false, "#0000000B"_rgba, "#4453CF"_rgba},
      {"hovered", false, true, false, "#0000000A"_rgba, "#8E8E96"_rgba},
      {"both", true, true, false, "#0000000B"_rgba, "#4453CF"_rgba},
      {"neither", false, false, false, ui::kTransparent, "#8E8E96"_rgba},
  };
  for (const OptionLook& look : looks) {
    SCOPED_TRACE(std::string(look.name) + (look.dark ? ", dark" : ", light"));
    set_theme(look.dark);
    show_options({option("claude", "agent", "Agent", look.highlighted)});
    const auto row = option_row(0);
    // The pointer is still where the previous case left it, over the place where the new row
    // appears, so the unhovered cases must move it out explicitly.
    if (look.hovered)
      hover(row->background);
    else
      window->window().inject_pointer_exit();
    EXPECT_EQ(row->background.background.get(), look.background);
    EXPECT_EQ(row->icon.color.get(), look.icon);
    EXPECT_EQ(row->title.color.get(), look.dark ? "#EDEDEF"_rgba : "#18181B"_rgba);
    EXPECT_EQ(row->detail.color.get(), look.dark ? "#74747C"_rgba : "#8E8E96"_rgba);
    // The kind name has no expected colour of its own; it must follow the detail, which was
    // checked against the scheme just above.
    EXPECT_EQ(row->kind_label.color.get(), row->detail.color.get());
    EXPECT_EQ(row->touch.mouse_cursor.get(), ui::MouseCursor::default_cursor);
  }
  EXPECT_TRUE(shell.calls.empty()) << "hovering raises nothing";
}

// Two calls in a fixed order: select receives the row's index, then accept receives the prompt as
// typed. What accept returns replaces the whole prompt, and focus goes back to the prompt with the
// caret behind the new text.
TEST_F(LauncherAutocompleteList, AClickSelectsThenAcceptsThePromptAsItWas) {
  properties.prompt_text.set("fix @cl");
  show_options({option("claude"), option("codex"), option("cline")});
  // This is what the harness's accept handler returns, so finding it in prompt_text shows that the
  // returned string was written back.
  shell.autocomplete_accept_answer = "fix @codex ";
  const std::shared_ptr<InnerComponent_rectangle_91> second = option_row(1);
  click(centre(bounds_of(second->background)));
  EXPECT_EQ(shell.calls, (Calls{"autocomplete_select(1)", "autocomplete_accept(fix @cl)"}));
  EXPECT_EQ(properties.prompt_text.get(), "fix @codex ");
  EXPECT_EQ(focused_item(), &root.prompt_input);
  EXPECT_TRUE(caret_at_end());
}

// With no handler there is no answer to write back, so the prompt must stay as it was instead of
// being emptied. The select call still goes out first, and the caret still moves to the end.
TEST_F(LauncherAutocompleteList, WithoutAnAcceptHandlerAClickKeepsWhatWasTyped) {
  properties.prompt_text.set("fix @cl");
  show_options({option("claude")});
  window->callbacks().autocomplete_accept.clear_handler();
  click(centre(bounds_of(option_row(0)->background)));
  EXPECT_EQ(shell.calls, Calls{"autocomplete_select(0)"});
  EXPECT_EQ(properties.prompt_text.get(), "fix @cl");
  EXPECT_TRUE(caret_at_end());
}

// Accessibility is asked for by item index, which index_of() finds from the item itself. The row's
// label joins the label and the kind name with a comma, while the detail is exposed as a text of
// its own.
TEST_F(LauncherAutocompleteList, ARowIsAListItemNamedByLabelAndKind) {
  show_options({option("main.rs", "src", "File")});
  const auto row = option_row(0);
  const ui::AccessibleState state = row->accessible_state(index_of(*row, row->background));
  EXPECT_EQ(state,
            (ui::AccessibleState{.role = ui::AccessibleRole::list_item, .label = "main.rs, File"}));
  // False means that the row offers no action to assistive technology; it can still be chosen with
  // the pointer.
  EXPECT_FALSE(row->accessible_default_action(index_of(*row, row->background)));
  EXPECT_EQ(row->accessible_state(index_of(*row, row->detail)).label, "src");
}

// A chip is 56 wide plus 7.5 a grapheme, so "repo" gives 56 + 30 = 86 and an empty label gives
// exactly 56. With gaps of 6 the chips start at 18, 80 and 172.
TEST_F(LauncherMentionChips, AreTheirLabelPlus56PackedFrom18SixApart) {
  show_chips({{"agent", ""}, {"repository", "repo"}, {"file", "a.rs"}});
  const ui::Rect strip_box = bounds_of(strip()->strip);
  EXPECT_EQ(strip_box, (ui::Rect{0, 56, 640, 38})) << "26 of chips, 12 below";
  EXPECT_EQ(root.window.height.get(), 112 + 38);
  const ui::Length widths[] = {56, 86, 86};  // 7.5 a grapheme at 12.5
  ui::Length x = 18;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto shown = chip(i);
    EXPECT_EQ(bounds_of(shown->background), (ui::Rect{x, 56, widths[i], 26}));
    // The minimum width equals the drawn width, so a chip asks for its full label and is not
    // squeezed by the layout.
    EXPECT_EQ(shown->width_info().min, widths[i]);
    const ui::Rect icon = bounds_of(shown->icon.path_item);
    // The 13 high icon is centred in the 26 high chip: (26 - 13) / 2 = 6.5.
    EXPECT_EQ(icon, (ui::Rect{x + 9, 56 + 6.5F, 13, 13}));
    EXPECT_EQ(bounds_of(shown->label).x, x + 28);
    // The 18 by 18 button keeps 4 free above, below and to its right. Its 11 wide cross is centred
    // inside, 3.5 further in, which gives 22 - 3.5 = 18.5 from the chip's right edge.
    EXPECT_EQ(bounds_of(shown->remove_face), (ui::Rect{x + widths[i] - 22, 60, 18, 18}));
    EXPECT_EQ(bounds_of(shown->remove_icon.path_item),
              (ui::Rect{x + widths[i] - 18.5F, 63.5F, 11, 11}));
    x += widths[i] + 6;
  }
  const ui::Rect filler = bounds_of(strip()->filler);
  // After the third chip x is 264, so the filler is 622 - 264 = 358 wide. It takes up the spare
  // width, which keeps the chips at their own widths.
  EXPECT_EQ(filler, (ui::Rect{x, 56, 622 - x, 26})) << "the rest up to 18 from the edge";
}

// The same chip is kept through both passes, so this also shows that its colours follow a theme
// change without the chip being rebuilt.
TEST_F(LauncherMentionChips, TheirColoursInBothSchemes) {
  show_chips({{"agent", "claude"}});
  const auto shown = chip(0);
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    set_theme(dark);
    EXPECT_EQ(shown->background.background.get(), dark ? "#8B9BFF21"_rgba : "#4453CF17"_rgba);
    EXPECT_EQ(shown->icon.color.get(), dark ? "#8B9BFF"_rgba : "#4453CF"_rgba);
    EXPECT_EQ(shown->label.color.get(), dark ? "#EDEDEF"_rgba : "#18181B"_rgba);
    EXPECT_EQ(shown->remove_icon.color.get(), dark ? "#74747C"_rgba : "#8E8E96"_rgba);
    // The first pass ends with the pointer on the remove button; without this the second would
    // start hovered and the transparent check would fail.
    window->window().inject_pointer_exit();
    EXPECT_EQ(shown->remove_face.background.get(), ui::kTransparent);
    hover(shown->remove_face);
    EXPECT_EQ(shown->remove_face.background.get(), dark ? "#FFFFFF0D"_rgba : "#0000000A"_rgba);
  }
}

// The handler gets the chip's index and returns the prompt without that mention. The test leaves
// the chip model alone, so the three chips stay in place and chip(0) can still be clicked in the
// second half.
TEST_F(LauncherMentionChips, RemovingAChipPassesItsIndexAndFocusesThePromptAtTheEnd) {
  properties.prompt_text.set("@claude @repo @a.rs fix");
  show_chips({{"agent", "claude"}, {"repository", "repo"}, {"file", "a.rs"}});
  shell.mention_remove_answer = "@claude @repo fix";
  click(centre(bounds_of(chip(2)->remove_face)));
  EXPECT_EQ(shell.calls, Calls{"mention_remove(2)"});
  EXPECT_EQ(properties.prompt_text.get(), "@claude @repo fix");
  EXPECT_EQ(focused_item(), &root.prompt_input);
  EXPECT_TRUE(caret_at_end());

  // The second removal runs without a handler: the prompt keeps the text that the first one left,
  // and only the caret is put at the end again.
  window->callbacks().mention_remove.clear_handler();
  click(centre(bounds_of(chip(0)->remove_face)));
  EXPECT_EQ(properties.prompt_text.get(), "@claude @repo fix") << "no handler: nothing is lost";
  EXPECT_TRUE(caret_at_end());
}

// An open list empties the chip slot, so the window is 112 + 40 = 152 high and not the sum of both
// rows. The chip model survives this, and closing the list builds new chips from it.
TEST_F(LauncherMentionChips, GiveWayToTheOpenListAndComeBackRebuilt) {
  show_chips({{"agent", "claude"}, {"file", "a.rs"}});
  // Holding on to the old chip keeps it alive, so the new one cannot reuse its address and the
  // comparison of pointers further down is meaningful.
  const auto before = chip(1);
  show_options({option("codex")});
  EXPECT_EQ(root.subtree_range(kChipsSlot).value().end, 0u);
  EXPECT_FALSE(shown(before->background));
  EXPECT_EQ(root.window.height.get(), 112 + 40) << "the list alone";
  properties.autocomplete_visible.set(false);
  settle();
  ASSERT_EQ(root.subtree_range(kChipsSlot).value().end, 1u);
  EXPECT_NE(chip(1), before) << "a new chip";
  EXPECT_EQ(chip(1)->label.text.get(), "a.rs");
  EXPECT_EQ(root.window.height.get(), 112 + 38);
}

// Tab passes over the remove button, so the accessible action is the way to it without a pointer.
// That action must do the same as a click: pass the index, write the answer back and focus the
// prompt.
TEST_F(LauncherMentionChips, TheRemoveButtonIsNoTabStopButActsForAssistiveTechnology) {
  properties.prompt_text.set("@repo fix");
  show_chips({{"repository", "repo"}});
  // Tab moves on from the focused item, so the prompt is focused first to give the chain a known
  // start.
  root.focus_prompt_at_end();
  key_press(key::kTab);
  EXPECT_EQ(focused_item(), &root.task_segment.focus) << "past the chip";

  const auto shown = chip(0);
  const std::size_t remove = index_of(*shown, shown->remove_face);
  EXPECT_EQ(shown->accessible_state(remove),
            (ui::AccessibleState{.role = ui::AccessibleRole::button,
                                 .label = "Remove repo",
                                 .enabled = "true",
                                 .has_default_action = true}));
  EXPECT_EQ(shown->accessible_state(index_of(*shown, shown->background)),
            (ui::AccessibleState{.role = ui::AccessibleRole::text, .label = "repo"}));
  shell.mention_remove_answer = "fix";
  EXPECT_TRUE(shown->accessible_default_action(remove));
  EXPECT_EQ(shell.calls, Calls{"mention_remove(0)"});
  EXPECT_EQ(properties.prompt_text.get(), "fix");
  EXPECT_EQ(focused_item(), &root.prompt_input);
}

// A kind without an icon of its own falls back to the sparkle. The last check makes sure that
// "file" is not itself drawn with the fallback, which would make the one before it prove little.
TEST_F(LauncherMentionChips, AnUnknownKindDrawsTheSparkle) {
  show_chips({{"toolchain", "gcc"}, {"file", "a.rs"}});
  EXPECT_EQ(chip(0)->icon.path_item.commands.get(), icons::kSparkle);
  EXPECT_EQ(chip(1)->icon.path_item.commands.get(), icons::kind_icon_path("file"));
  EXPECT_NE(chip(1)->icon.path_item.commands.get(), icons::kSparkle);
}

// The submission's properties going in, and the status text and dot colours expected for them. The
// text doubles as the row's accessible label.
struct StatusCase {
  const char* error;
  bool busy;
  const char* notice;
  const char* tone;
  const char* mode;
  const char* text;  // null: no row
  ui::Rgba8 dark_dot;
  ui::Rgba8 light_dot;
};

// An error comes before a busy submission, and that before a notice. The mode chooses between the
// two busy texts, and the tone affects the dot of a notice alone.
TEST_F(LauncherSubmissionRow, ItsTextAndDotFollowTheSubmission) {
  const ui::Rgba8 red_dark = "#FF7A7A"_rgba, red_light = "#C82828"_rgba;
  const ui::Rgba8 accent_dark = "#8B9BFF"_rgba, accent_light = "#4453CF"_rgba;
  const ui::Rgba8 amber_dark = "#F2B35B"_rgba, amber_light = "#9A5B00"_rgba;
  // The first case sets error, busy and notice together to prove the order. "Warning" with a
  // capital gets the accent colour, since the tone is matched exactly, and a tone without a notice
  // shows no row.
  const StatusCase cases[] = {
      {"daemon unreachable", true, "queued", "warning", "coding", "daemon unreachable", red_dark,
       red_light},
      {"", true, "queued", "warning", "coding", "Handing the task to Quorvel\u2026", accent_dark,
       accent_light},
      {"", true, "", "", "chat", "Sending\u2026", accent_dark, accent_light},
      {"", false, "Task handed to daemon", "warning", "coding", "Task handed to daemon", amber_dark,
       amber_light},
      {"", false, "Task handed to daemon", "Warning", "coding", "Task handed to daemon",
       accent_dark, accent_light},
      {"", false, "Task handed to daemon", "error", "coding", "Task handed to daemon", accent_dark,
       accent_light},
      {"", false, "Task handed to daemon", "success", "chat", "Task handed to daemon", accent_dark,
       accent_light},
      {"", false, "", "warning", "coding", nullptr, {}, {}},
  };
  for (const StatusCase& given : cases) {
    SCOPED_TRACE(std::string(given.error) + "|" + (given.busy ? "busy" : "idle") + "|" +
                 given.notice + "|" + given.tone + "|" + given.mode);
    properties.submission_error.set(given.error);
    properties.submission_busy.set(given.busy);
    properties.submission_notice.set(given.notice);
    properties.submission_tone.set(given.tone);
    properties.launcher_mode.set(given.mode);
    settle();
    // This has to come before submission() is called, because the slot is empty and there is no
    // row to fetch.
    if (given.text == nullptr) {
      EXPECT_EQ(root.subtree_range(kSubmissionSlot).value().end, 0u);
      EXPECT_EQ(root.window.height.get(), 112);
      continue;
    }
    const auto row = submission();
    EXPECT_EQ(row->status.text.get(), given.text);
    EXPECT_EQ(row->accessible_state(index_of(*row, row->background)).label, given.text);
    EXPECT_EQ(root.window.height.get(), 112 + 48);
    // The text is settled once and both schemes are then tried on the same row, so the dot has to
    // change colour in place.
    for (const bool dark : {true, false}) {
      set_theme(dark);
      EXPECT_EQ(row->dot.background.get(), dark ? given.dark_dot : given.light_dot);
      EXPECT_EQ(row->background.background.get(), dark ? "#FFFFFF0F"_rgba : "#0000000B"_rgba);
      EXPECT_EQ(row->status.color.get(), dark ? "#EDEDEF"_rgba : "#18181B"_rgba);
    }
  }
}

// The pill is inset by 14 on both sides, 640 - 28 = 612, and leaves 12 of the 48 high holder free
// below it. The text starts at 26 + 7 + 10 = 43 and ends at 620, 6 short of the pill's right end.
TEST_F(LauncherSubmissionRow, ThePillTheDotAndTheTextSitInTheRow) {
  properties.submission_notice.set("done");
  settle();
  const auto row = submission();
  EXPECT_EQ(bounds_of(row->holder), (ui::Rect{0, 56, 640, 48}));
  EXPECT_EQ(bounds_of(row->background), (ui::Rect{14, 56, 612, 36}));
  EXPECT_EQ(row->background.border_radius.get(), 9);
  EXPECT_EQ(bounds_of(row->dot), (ui::Rect{26, 56 + 14.5F, 7, 7}));
  // Half of the dot's 7, which makes it a circle.
  EXPECT_EQ(row->dot.border_radius.get(), 3.5F);
  EXPECT_EQ(bounds_of(row->status), (ui::Rect{43, 56, 577, 36})) << "the rest of the pill";
}

// The row itself stays while the buttons come and go, so the pointer taken here remains valid and
// its text width can be followed from 577 to 441 and back.
TEST_F(LauncherSubmissionRow, DetailsAndRetryComeAndGoTogetherAndTheTextTakesTheirWidthBack) {
  const std::string long_error(200, 'e');
  // Long enough to need far more than 577, so the text's width is set by the space it is given and
  // it ends in an ellipsis.
  properties.submission_error.set(long_error);
  settle();
  const auto row = submission();
  EXPECT_EQ(row->status.width.get(), 577);
  properties.submission_details_available.set(true);
  settle();
  EXPECT_EQ(row->status.width.get(), 441) << "577 less 60, 56 and two gaps of 10";
  EXPECT_EQ(row->status.overflow.get(), ui::TextOverflow::elide);
  const ui::Rect details = bounds_of(button(0)->button.holder);
  const ui::Rect retry = bounds_of(button(1)->button.holder);
  // The sum runs from the left: pill inset, padding, dot, gap, text and gap, 494 in total. Retry
  // then starts at 564 and ends at 564 + 56 = 620.
  EXPECT_EQ(details, (ui::Rect{14 + 12 + 7 + 10 + 441 + 10, 56, 60, 36}));
  EXPECT_EQ(retry.x, details.x + 70);
  EXPECT_EQ(retry.x + retry.width, 620) << "6 from the pill's right end";
  // The visible face is 26 high and centred in the 36 high holder, 5 from its top; the holder is
  // what the layout places.
  EXPECT_EQ(bounds_of(button(1)->button.face), (ui::Rect{retry.x, 61, 56, 26}));
  properties.submission_details_available.set(false);
  settle();
  EXPECT_EQ(submission()->subtree_range(0).value().end, 0u);
  EXPECT_EQ(submission()->subtree_range(1).value().end, 0u);
  EXPECT_EQ(row->status.width.get(), 577);
}

// Retry submits the current prompt under the same conditions as sending: there must be text and no
// submission under way. The three clicks change one condition at a time, so each refusal has a
// single cause.
TEST_F(LauncherSubmissionRow, RetryRefusesAnEmptyPromptAndABusySubmission) {
  fail_submission("daemon unreachable");
  // Works the position out again for each use, since settling after a property change may lay the
  // row out anew.
  const auto retry = [&] { return centre(bounds_of(button(1)->button.face)); };
  click(retry());
  EXPECT_TRUE(shell.calls.empty()) << "an empty prompt";
  properties.prompt_text.set("fix the build");
  properties.submission_busy.set(true);
  settle();
  click(retry());
  EXPECT_TRUE(shell.calls.empty()) << "busy";
  properties.submission_busy.set(false);
  settle();
  click(retry());
  EXPECT_EQ(shell.calls, Calls{"request_submit(fix the build)"});
  EXPECT_NE(focused_item(), &button(1)->button.focus) << "a click takes no focus";

  shell.calls.clear();
  // The prompt is filled and nothing is busy at this point, so the release at y 20, above the row,
  // is the one reason why no call is made.
  press(retry(), ui::PointerEventKind::down);
  press({retry().x, 20}, ui::PointerEventKind::move);
  press({retry().x, 20}, ui::PointerEventKind::up);
  EXPECT_TRUE(shell.calls.empty()) << "released outside";
}

// The click and the accessible action must each raise the callback once. The calls are not cleared
// in between, so the log holds two equal entries at the end.
TEST_F(LauncherSubmissionRow, DetailsRaisesShowSubmissionDetailsByClickAndByAction) {
  fail_submission("daemon unreachable");
  const auto details = button(0);
  click(centre(bounds_of(details->button.face)));
  EXPECT_EQ(shell.calls, Calls{"show_submission_details()"});
  EXPECT_TRUE(details->accessible_default_action(index_of(*details, details->button.face)));
  // Round brackets choose the vector's count constructor: two copies of the string.
  EXPECT_EQ(shell.calls, Calls(2, "show_submission_details()"));
}

// The prompt needs text here, or Retry would refuse its key. The order is prompt, Details, Retry,
// toolbar, and the focus ring moves along with the focus.
TEST_F(LauncherSubmissionRow, TabReachesDetailsThenRetryWithRingsAndTheirKeysActOnce) {
  properties.prompt_text.set("fix");
  fail_submission("daemon unreachable");
  root.focus_prompt_at_end();
  const auto details = button(0);
  const auto retry = button(1);
  EXPECT_FALSE(shown(details->button.focus_ring));

  key_press(key::kTab);
  EXPECT_EQ(focused_item(), &details->button.focus);
  EXPECT_TRUE(shown(details->button.focus_ring));
  for (const std::string_view activation : {key::kReturn, key::kSpace}) {
    // Clearing before each key makes the comparison mean exactly one call for Return and one for
    // Space.
    shell.calls.clear();
    key_press(activation);
    EXPECT_EQ(shell.calls, Calls{"show_submission_details()"});
  }
  shell.calls.clear();
  key_press("x");
  EXPECT_TRUE(shell.calls.empty()) << "other keys pass on";

  key_press(key::kTab);
  EXPECT_EQ(focused_item(), &retry->button.focus);
  EXPECT_TRUE(shown(retry->button.focus_ring));
  EXPECT_FALSE(shown(details->button.focus_ring));
  key_press(key::kReturn);
  EXPECT_EQ(shell.calls, Calls{"request_submit(fix)"});

  key_press(key::kTab);
  EXPECT_EQ(focused_item(), &root.task_segment.focus) << "then on to the toolbar";
}

}  // namespace
