// What the launcher card does with keys, the pointer and Tab: the prompt's,
// the card's and the panel list's keys in every state that changes them,
// hold to talk, dragging, and the Tab chain that ends by hiding the window.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "launcher_window/launcher_fixture.hpp"
#include "qv_platform/ui/keys.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
namespace key = qv_platform::ui::key_text;
using Calls = std::vector<std::string>;

// Stands for "behind the last character", a position that no real prompt reaches. It is resolved
// against the prompt's size when a case runs: the starting prompt in arrange(), the resulting one
// in the check.
constexpr std::size_t kAtEnd = std::numeric_limits<std::size_t>::max();

// Names the two items that focus is checked against: the prompt input, and the key scope of the
// panel list.
enum class Focus { prompt, panel };
// With no_handler, arrange() removes the harness's accept handler, so accepting has no answer to
// put into the prompt.
enum class Accept { answers, no_handler };

// The state a key arrives in.
struct KeyState {
  // The defaults describe an idle launcher in Task mode with an empty prompt, no list and no
  // panel, so a case names just the fields in which it differs.
  std::string prompt{};
  std::size_t caret = kAtEnd;
  bool list_open = false;
  std::string panel{};  // open panel, "" for none
  bool can_go_back = false;
  Focus focus = Focus::prompt;
  bool busy = false;
  std::string mode = "coding";
  Accept accept = Accept::answers;
  // What the adjust handler returns for Left and Right in the list. True means that the key was
  // used up and the caret stays; false lets the key move the caret as usual.
  bool adjust_answer = false;
};

// One key in one state with its complete outcome. The calls are compared as a whole, in order, so
// an extra call fails a case just as a missing one does.
struct RootKeyCase {
  const char* name;
  KeyState state;
  ui::KeyEvent key;
  Calls calls;
  std::string prompt_after;
  Focus focus_after;
  std::size_t caret_after = kAtEnd;
};

// Builds a keyboard event without sending it. The press used by the pointer tests further down is
// a different one that takes a point and sends a pointer event.
ui::KeyEvent press(std::string_view text, ui::KeyModifiers modifiers = {}) {
  return {std::string(text), modifiers};
}

// Lists the cases, starting from a few named states that are copied and changed in one field, so
// that neighbouring cases differ in what they are about.
std::vector<RootKeyCase> key_cases() {
  const KeyState listing{.prompt = "fix @cl", .list_open = true};
  const KeyState in_panel{.prompt = "fix", .panel = "workspace", .focus = Focus::panel};
  // Differs from in_panel in can_go_back alone, which turns Backspace from nothing into
  // panel_back() and Escape from panel_close() into panel_back().
  KeyState deeper_panel = in_panel;
  deeper_panel.can_go_back = true;
  KeyState refused = listing;
  // The caret is at the end of "fix @cl", which is 7 characters long. A refused Left therefore has
  // to leave it at 6.
  refused.caret = 7;
  KeyState taken = refused;
  taken.adjust_answer = true;
  KeyState no_accept = listing;
  no_accept.accept = Accept::no_handler;
  // While busy, both typing and Return must leave the prompt and the call log untouched.
  const KeyState busy{.prompt = "fix", .busy = true};
  const KeyState with_panel{.prompt = "fix", .panel = "workspace"};
  const KeyState chat{.mode = "chat"};
  // An empty list of calls means that the key must raise nothing. Keys go to the open list first,
  // then to the panel, then to the card: Escape gives autocomplete_dismiss(), panel_close() or
  // request_hide() accordingly. Going back in a panel keeps the focus there, while closing it from
  // inside returns the focus to the prompt.
  return {
      {"Return on an empty prompt", {}, press(key::kReturn), {}, "", Focus::prompt},
      {"Return submits",
       {.prompt = "fix"},
       press(key::kReturn),
       {"request_submit(fix)"},
       "fix",
       Focus::prompt},
      {"Shift+Return breaks the line",
       {.prompt = "fix"},
       press(key::kReturn, {.shift = true}),
       {"prompt_edited(fix\n)"},
       "fix\n",
       Focus::prompt},
      {"Up in the list",
       listing,
       press(key::kUpArrow),
       {"autocomplete_move(-1)"},
       "fix @cl",
       Focus::prompt},
      {"Down in the list",
       listing,
       press(key::kDownArrow),
       {"autocomplete_move(1)"},
       "fix @cl",
       Focus::prompt},
      {"Escape closes the list only",
       listing,
       press(key::kEscape),
       {"autocomplete_dismiss()"},
       "fix @cl",
       Focus::prompt},
      {"Tab accepts",
       listing,
       press(key::kTab),
       {"autocomplete_accept(fix @cl)"},
       "fix @claude ",
       Focus::prompt},
      {"Return accepts",
       listing,
       press(key::kReturn),
       {"autocomplete_accept(fix @cl)"},
       "fix @claude ",
       Focus::prompt},
      {"Shift+Return in the list breaks the line",
       listing,
       press(key::kReturn, {.shift = true}),
       {"prompt_edited(fix @cl\n)"},
       "fix @cl\n",
       Focus::prompt},
      {"Tab without an accept handler keeps the prompt",
       no_accept,
       press(key::kTab),
       {},
       "fix @cl",
       Focus::prompt},
      {"Left refused moves the caret",
       refused,
       press(key::kLeftArrow),
       {"autocomplete_adjust_count(-1)"},
       "fix @cl",
       Focus::prompt,
       6},
      {"Right taken keeps the caret",
       taken,
       press(key::kRightArrow),
       {"autocomplete_adjust_count(1)"},
       "fix @cl",
       Focus::prompt,
       7},
      {"Escape hides",
       {.prompt = "fix"},
       press(key::kEscape),
       {"request_hide()"},
       "fix",
       Focus::prompt},
      {"Escape closes the panel",
       with_panel,
       press(key::kEscape),
       {"panel_close()"},
       "fix",
       Focus::prompt},
      {"Control+comma in Task mode",
       {},
       press(",", {.control = true}),
       {"panel_toggle(task-options)"},
       "",
       Focus::panel},
      {"Control+comma in Web chat mode",
       chat,
       press(",", {.control = true}),
       {"panel_toggle(chat-options)"},
       "",
       Focus::panel},
      {"Up in a panel",
       in_panel,
       press(key::kUpArrow),
       {"panel_navigate(-1)"},
       "fix",
       Focus::panel},
      {"Down in a panel",
       in_panel,
       press(key::kDownArrow),
       {"panel_navigate(1)"},
       "fix",
       Focus::panel},
      {"Space in a panel",
       in_panel,
       press(key::kSpace),
       {"panel_activate_highlighted()"},
       "fix",
       Focus::panel},
      {"Right in a panel",
       in_panel,
       press(key::kRightArrow),
       {"panel_adjust_highlighted(1)"},
       "fix",
       Focus::panel},
      {"Backspace in a top-level panel does nothing",
       in_panel,
       press(key::kBackspace),
       {},
       "fix",
       Focus::panel},
      {"Backspace in a deeper panel goes back",
       deeper_panel,
       press(key::kBackspace),
       {"panel_back()"},
       "fix",
       Focus::panel},
      {"Escape in a deeper panel goes back",
       deeper_panel,
       press(key::kEscape),
       {"panel_back()"},
       "fix",
       Focus::panel},
      {"Escape in a top-level panel closes it",
       in_panel,
       press(key::kEscape),
       {"panel_close()"},
       "fix",
       Focus::prompt},
      {"typing while busy", busy, press("x"), {}, "fix", Focus::prompt},
      {"Return while busy", busy, press(key::kReturn), {}, "fix", Focus::prompt},
  };
}

// Puts the launcher into the given state. The order matters: the prompt is set before the caret,
// which is a position in that text, and the call log is cleared last.
void arrange(LauncherHarness& launcher, const KeyState& state) {
  LauncherProperties& properties = launcher.properties;
  properties.launcher_mode.set(state.mode);
  properties.prompt_text.set(state.prompt);
  properties.autocomplete_visible.set(state.list_open);
  properties.active_panel.set(state.panel);
  properties.panel_can_go_back.set(state.can_go_back);
  properties.submission_busy.set(state.busy);
  launcher.shell.autocomplete_accept_answer = "fix @claude ";
  launcher.shell.adjust_count_answer = state.adjust_answer;
  if (state.accept == Accept::no_handler)
    launcher.window->callbacks().autocomplete_accept.clear_handler();
  // Focus is moved through the launcher's own callback, after active_panel has been set, so that
  // there is a panel to receive it.
  if (state.focus == Focus::panel)
    launcher.window->callbacks().focus_panel.call();
  const std::size_t caret = state.caret == kAtEnd ? state.prompt.size() : state.caret;
  // The anchor moves with the cursor. Left apart, they would form a selection, and a key such as
  // Shift+Return would replace it instead of inserting.
  launcher.root.prompt_input.cursor_position.set(caret);
  launcher.root.prompt_input.anchor_position.set(caret);
  launcher.settle();
  // Setting up may itself raise callbacks; dropping them here leaves just those caused by the key
  // under test.
  launcher.shell.calls.clear();
}

// A new launcher for each case keeps focus, panels and removed handlers from leaking into the next
// one.
TEST(LauncherKeys, EachKeyInEachState) {
  for (const RootKeyCase& given : key_cases()) {
    SCOPED_TRACE(given.name);
    LauncherHarness launcher;
    arrange(launcher, given.state);
    launcher.window->window().inject_key(given.key);
    EXPECT_EQ(launcher.shell.calls, given.calls);
    EXPECT_EQ(launcher.properties.prompt_text.get(), given.prompt_after);
    // The two branches have different item types, so one is cast to the common base to give the
    // conditional a single pointer type.
    ui::Item* const expected_focus = given.focus_after == Focus::prompt
                                         ? static_cast<ui::Item*>(&launcher.root.prompt_input)
                                         : &launcher.root.panel_key_scope;
    EXPECT_EQ(launcher.focused_item(), expected_focus);
    // Measured against the prompt after the key: accepting "fix @claude " puts the default caret
    // at 12, not at the 7 it started from.
    const std::size_t caret =
        given.caret_after == kAtEnd ? given.prompt_after.size() : given.caret_after;
    EXPECT_EQ(launcher.root.prompt_input.cursor_position.get(), caret);
  }
}

// With list and panel both open, three Escapes undo one layer each: the list, the panel, then the
// window.
TEST(LauncherKeys, ASecondEscapeAfterTheListClosesThePanelAndThenHides) {
  LauncherHarness launcher;
  arrange(launcher, {.prompt = "fix @cl", .list_open = true, .panel = "workspace"});
  LauncherProperties& properties = launcher.properties;
  // This handler really closes the list, as the second Escape needs it closed to reach the panel.
  // It replaces the recording one, so the dismissal is missing from the calls compared at the end.
  launcher.window->callbacks().autocomplete_dismiss.set_handler(
      [&] { properties.autocomplete_visible.set(false); });
  const ui::KeyEvent escape = press(key::kEscape);
  launcher.window->window().inject_key(escape);
  EXPECT_FALSE(properties.autocomplete_visible.get());
  EXPECT_EQ(properties.active_panel.get(), "workspace") << "the first only closed the list";
  launcher.window->window().inject_key(escape);
  launcher.window->window().inject_key(escape);
  EXPECT_EQ(launcher.shell.calls, (Calls{"panel_close()", "request_hide()"}));
}

// The handler does no more than clear active_panel, as a row that ends its panel would. Moving the
// focus back to the prompt is therefore the launcher's own doing.
TEST(LauncherKeys, ActivatingARowThatClosesThePanelReturnsToThePrompt) {
  LauncherHarness launcher;
  arrange(launcher, {.panel = "manager", .focus = Focus::panel});
  LauncherProperties& properties = launcher.properties;
  launcher.window->callbacks().panel_activate_highlighted.set_handler(
      [&] { properties.active_panel.set(""); });
  launcher.window->window().inject_key(press(key::kReturn));
  EXPECT_EQ(launcher.focused_item(), &launcher.root.prompt_input);
}

// Fixed points in window coordinates, good for a card without rows between the prompt and the
// toolbar; such a row would push the toolbar down and the points would miss their targets.
class LauncherPointer : public LauncherFixture {
 protected:
  const ui::Point on_microphone{568, 82};
  const ui::Point on_options{532, 82};
  const ui::Point on_send{612, 82};
  const ui::Point on_free_toolbar{400, 82};
};

// Three presses and two recorded pairs: moving while held adds nothing, the right button is
// ignored, and a press cut off by the window losing activation still gets its release. Without
// that release, talking would go on with no button held.
TEST_F(LauncherPointer, HoldToTalkIsOnePressAndOneRelease) {
  press(on_microphone, ui::PointerEventKind::down);
  press({570, 84}, ui::PointerEventKind::move);
  press(on_microphone, ui::PointerEventKind::up);
  press(on_microphone, ui::PointerEventKind::down, ui::PointerButton::right);
  press(on_microphone, ui::PointerEventKind::up, ui::PointerButton::right);
  press(on_microphone, ui::PointerEventKind::down);
  window->window().set_window_active(false);  // the press is cancelled
  EXPECT_EQ(shell.calls, (Calls{"hold_to_talk_pressed()", "hold_to_talk_released()",
                                "hold_to_talk_pressed()", "hold_to_talk_released()"}));
}

// A left press on free space starts one drag. The right button starts none, and a click on the
// options button toggles its panel without also dragging the window.
TEST_F(LauncherPointer, TheCardsFreeSpaceDragsTheWindowAndItsButtonsDoNot) {
  press(on_free_toolbar, ui::PointerEventKind::down);
  press(on_free_toolbar, ui::PointerEventKind::up);
  press({300, 10}, ui::PointerEventKind::down, ui::PointerButton::right);
  press({300, 10}, ui::PointerEventKind::up, ui::PointerButton::right);
  click(on_options);
  EXPECT_EQ(shell.calls, (Calls{"begin_window_drag()", "panel_toggle(task-options)"}));
}

// Without a prompt the button neither submits nor shows the pointing hand. Once there is text the
// cursor changes after settle(), though the pointer has not moved since the first click.
TEST_F(LauncherPointer, TheSendButtonSendsOnlyWhatCanBeSent) {
  click(on_send);
  EXPECT_EQ(backend.adapter()->mouse_cursor(), ui::MouseCursor::default_cursor);
  properties.prompt_text.set("fix the build");
  settle();
  EXPECT_EQ(backend.adapter()->mouse_cursor(), ui::MouseCursor::pointer);
  click(on_send);
  // Narrows the log to submissions, so whatever else the clicks raise does not affect the result.
  Calls sends;
  for (const std::string& call : shell.calls)
    if (call.starts_with("request_submit"))
      sends.push_back(call);
  EXPECT_EQ(sends, Calls{"request_submit(fix the build)"});
  EXPECT_EQ(focused_item(), &root.prompt_input) << "a click takes no focus";
  EXPECT_FALSE(root.send_control.ring_visible(root.send_focus));
}

class LauncherTab : public LauncherFixture {
 protected:
  // Going backwards is the same key with Shift held, not a key of its own.
  void tab(bool forward = true) {
    window->window().inject_key({std::string(key::kTab), {.shift = !forward}});
  }
  // Notes the focused item after each step, so the starting item is not part of the result and the
  // last entry is where focus ends up.
  std::vector<ui::Item*> chain(int steps, bool forward = true) {
    std::vector<ui::Item*> reached;
    for (int i = 0; i < steps; ++i) {
      tab(forward);
      reached.push_back(focused_item());
    }
    return reached;
  }
  // The toolbar chips live in root slots, 4 and 5 in these tests, so their focus items have to be
  // fetched from the tree instead of being named as members.
  ui::Item* chip_focus(std::size_t slot) {
    return &std::dynamic_pointer_cast<ToolbarChipTree>(root.subtree(slot, 0).value())->chip.focus;
  }
};

// The seventh Tab lands on the sink, an extra stop behind the real controls. The eighth leaves it,
// which hides the window once and puts the focus back on the prompt, ready for the next showing.
TEST_F(LauncherTab, TheChainEndsAtTheSinkAndLeavingItHides) {
  properties.prompt_text.set("fix");
  const std::vector<ui::Item*> expected{
      &root.task_segment.focus,   &root.chat_segment.focus, chip_focus(4),    chip_focus(5),
      &root.options_button.focus, &root.send_focus,         &root.focus_sink, &root.prompt_input};
  EXPECT_EQ(chain(8), expected);
  EXPECT_EQ(shell.calls, (Calls{"request_hide()"}));
}

// Going back from the prompt reaches the sink first and then the options button: with an empty
// prompt the send button drops out of the chain in between.
TEST_F(LauncherTab, TheSendButtonIsSkippedWithoutAPromptAndShiftTabGoesBack) {
  const std::vector<ui::Item*> backwards{&root.focus_sink, &root.options_button.focus,
                                         chip_focus(5), chip_focus(4), &root.chat_segment.focus};
  EXPECT_EQ(chain(5, false), backwards);
}

// Send is the sixth stop: two segments, two chips and the options button come before it. Arriving
// by Tab shows the ring, Space then submits, and moving the focus away hides the ring again.
TEST_F(LauncherTab, TheSendRingShowsAfterTabOnly) {
  properties.prompt_text.set("fix");
  for (int i = 0; i < 6; ++i)
    tab();
  ASSERT_EQ(focused_item(), &root.send_focus);
  EXPECT_TRUE(root.send_keyboard_focus().get());
  EXPECT_TRUE(shown(root.send_focus_ring));
  window->window().inject_key({std::string(key::kSpace), {}});
  EXPECT_EQ(shell.calls, (Calls{"request_submit(fix)"}));
  root.focus();
  EXPECT_FALSE(shown(root.send_focus_ring));
}

// The prompt is empty, so Send is skipped and the open panel's list follows the options button
// directly, as the sixth stop.
TEST_F(LauncherTab, TheOpenPanelListJoinsTheChainAfterSend) {
  properties.active_panel.set("workspace");
  for (int i = 0; i < 5; ++i)
    tab();
  EXPECT_EQ(focused_item(), &root.options_button.focus);
  tab();
  EXPECT_EQ(focused_item(), &root.panel_key_scope);
}

}  // namespace
