// Editing in a text input: typing, deletion by grapheme cluster, caret
// motion and selection, the clipboard, read-only inputs and the caret
// reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/text_input.hpp"
#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// One 15 px input: graphemes 9 wide, lines 20 high.
class Editor final : public Component {
 public:
  // The input sits 10 px in from the window's corner, which matters for pointer positions, and is
  // 270 wide, room for 30 graphemes a line. The handlers capture this, so the object must stay
  // where it is; the fixture holds it by shared pointer.
  Editor() {
    place(window, {0, 0, 300, 200});
    place(input, {10, 10, 270, 100});
    input.font_size.set(15);
    input.edited.set_handler([this](const std::string& text) { edits.push_back(text); });
    input.cursor_position_changed.set_handler([this](Rect caret) { carets.push_back(caret); });
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape =
        ComponentShape::build(node<&Editor::window>({node<&Editor::input>()}));
    return kShape;
  }

  WindowItem window;
  TextInputItem input;
  // Holds the whole text after each edit, not the piece that was inserted.
  std::vector<std::string> edits;
  // Rectangles are relative to the input's content, so the input's own position in the window is
  // not part of them.
  std::vector<Rect> carets;
};

class TextInputTest : public ::testing::Test {
 protected:
  // Keys and typed text go to the focused item, so the tests depend on this focus. The body runs
  // after the members below are built, so the window already exists.
  TextInputTest() { window().set_focus(*editor, editor->input); }

  Window& window() { return *harness.window; }
  void press(std::string_view text, KeyModifiers modifiers = {}) {
    window().inject_key(key(text, modifiers));
  }
  // An offset in UTF-8 bytes, not in characters: after typing, the tests compare it with the size
  // of the string.
  [[nodiscard]] std::size_t caret() const { return editor->input.cursor_position.get(); }
  // The fixed end of the selection. It equals the caret when nothing is selected.
  [[nodiscard]] std::size_t anchor() const { return editor->input.anchor_position.get(); }
  [[nodiscard]] std::string text() const { return editor->input.text.get(); }

  // Has to stay ahead of the harness, which is initialised from it.
  std::shared_ptr<Editor> editor = std::make_shared<Editor>();
  WindowHarness harness{editor};
};

TEST_F(TextInputTest, TypingAndBackspaceWorkOnWholeGraphemeClusters) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    std::string after_one_backspace;
  };
  // In the decomposed case the accent is typed separately but joins the "e" before it, so one
  // Backspace removes both and leaves "x". The Hebrew case shows that deletion follows the order
  // of typing, not the order on screen.
  const std::vector<Case> cases = {
      {"ASCII", {"a", "b"}, "a"},
      {"precomposed é", {"x", "\u00E9"}, "x"},
      {"decomposed é", {"x", "e", "\u0301"}, "x"},
      {"emoji with joiners", {"x", "👩‍💻"}, "x"},
      {"CJK", {"日", "本", "語"}, "日本"},
      {"Hebrew mixed with Latin and digits",
       {"f", "i", "x", " ", "ב", "א", "ג", " ", "1", "2"},
       "fix באג 1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The editor is shared by the cases, so each starts from an empty text, and the caret has to
    // come back to 0 with it.
    editor->input.text.set("");
    std::string expected;
    for (const std::string& typed : test.typed) {
      window().inject_text(typed);
      expected += typed;
    }
    EXPECT_EQ(text(), expected) << "the text keeps its logical order";
    EXPECT_EQ(caret(), expected.size()) << "the caret ends at the logical end";
    press(key_text::kBackspace);
    EXPECT_EQ(text(), test.after_one_backspace);
    EXPECT_EQ(caret(), test.after_one_backspace.size());
  }
}

TEST_F(TextInputTest, ArrowsStepOverClustersAndDeleteRemovesTheNextOne) {
  // In bytes: "a" takes 1, the joined emoji 4 + 3 + 4 = 11, "e" with its accent 1 + 2 = 3, and "b"
  // 1. Cluster boundaries are thus 0, 1, 12, 15 and 16, and the caret starts at 16.
  window().inject_text("a👩‍💻e\u0301b");
  press(key_text::kLeftArrow);
  press(key_text::kLeftArrow);
  EXPECT_EQ(caret(), 12U) << "before the decomposed é, past the whole emoji";
  press(key_text::kLeftArrow);
  EXPECT_EQ(caret(), 1U);
  // Removes all 11 bytes of the emoji after the caret; the step right then crosses the 3 bytes of
  // the accented letter, from 1 to 4.
  press(key_text::kDelete);
  EXPECT_EQ(text(), "ae\u0301b");
  press(key_text::kRightArrow);
  EXPECT_EQ(caret(), 4U);
}

TEST_F(TextInputTest, ShiftExtendsTheSelectionAndTypingReplacesIt) {
  window().inject_text("hello");
  press(key_text::kLeftArrow, {.shift = true});
  press(key_text::kLeftArrow, {.shift = true});
  EXPECT_EQ(anchor(), 5U);
  EXPECT_EQ(caret(), 3U);
  // The selection covers "lo", bytes 3 to 5, and typing replaces it: "hel" and "p!" make "help!".
  window().inject_text("p!");
  EXPECT_EQ(text(), "help!");
  EXPECT_EQ(caret(), 5U);
  EXPECT_EQ(anchor(), 5U);

  // Selects from 5 back to 0. A plain step right from the caret would give 1, so 5 shows that the
  // selection collapses instead.
  press(key_text::kHome, {.shift = true});
  press(key_text::kRightArrow);
  EXPECT_EQ(caret(), 5U) << "Right collapses a selection to its end";
  EXPECT_EQ(anchor(), 5U);
}

TEST_F(TextInputTest, ClipboardShortcutsUseTheAdaptersClipboard) {
  window().inject_text("copy me");
  press("a", {.control = true});
  // Copying keeps the selection, which the cut after it needs in order to empty the text.
  press("c", {.control = true});
  EXPECT_EQ(harness.adapter->clipboard_text(), "copy me");
  press("x", {.control = true});
  EXPECT_EQ(text(), "");
  press("v", {.control = true});
  // With Shift held the key arrives as a capital V and still pastes, after the text of the first
  // paste.
  press("V", {.control = true, .shift = true});
  EXPECT_EQ(text(), "copy mecopy me");
}

TEST_F(TextInputTest, TenThousandPastedCharactersArriveInOneEdit) {
  const std::string pasted(10'000, 'x');
  harness.adapter->set_clipboard_text(pasted);
  press("v", {.control = true});
  EXPECT_EQ(text(), pasted);
  EXPECT_EQ(caret(), 10'000U);
  // A paste is one edit and gives one report, however long it is.
  EXPECT_EQ(editor->edits.size(), 1U);
}

TEST_F(TextInputTest, AReadOnlyInputMovesTheCaretAndCopiesButRefusesEdits) {
  editor->input.text.set("fixed");
  editor->input.read_only.set(true);
  harness.adapter->set_clipboard_text("pasted");
  // Typing, deleting, a line break, cutting and pasting are each tried on the read-only input.
  for (const KeyEvent& refused : {key("a"), key(key_text::kBackspace), key(key_text::kReturn),
                                  with_control("x"), with_control("v")})
    window().inject_key(refused);
  EXPECT_EQ(text(), "fixed");
  EXPECT_TRUE(editor->edits.empty());

  press(key_text::kEnd);
  press(key_text::kLeftArrow, {.shift = true});
  press("c", {.control = true});
  // The clipboard held "pasted", so finding "d" shows that the copy itself worked.
  EXPECT_EQ(harness.adapter->clipboard_text(), "d");
}

TEST_F(TextInputTest, EditedFollowsUserEditsOnly) {
  editor->input.text.set("set by the program");
  press(key_text::kEnd);
  press(key_text::kTab);
  press(key_text::kEscape);
  // A key pressed with meta held is a shortcut, so its letter must not be inserted.
  press("s", {.meta = true});
  EXPECT_TRUE(editor->edits.empty()) << "a set, a caret move and keys that insert nothing";
  EXPECT_EQ(text(), "set by the program") << "Tab is never inserted";

  window().inject_text("!");
  press(key_text::kBackspace);
  // Two edits give two reports, each with the complete text as it stood afterwards.
  EXPECT_EQ(editor->edits, (std::vector<std::string>{"set by the program!", "set by the program"}));
}

TEST_F(TextInputTest, ReturnInsertsALineBreakUnlessTheInputIsSingleLine) {
  window().inject_text("a");
  press(key_text::kReturn, {.shift = true});
  EXPECT_EQ(text(), "a\n");
  // Becoming single-line stops new line breaks but leaves the one already in the text.
  editor->input.single_line.set(true);
  press(key_text::kReturn);
  EXPECT_EQ(text(), "a\n");
}

TEST_F(TextInputTest, VerticalMotionAndLineEndsFollowTheWrappedLines) {
  // 90 px at 9 px a grapheme.
  editor->input.width.set(90);  // ten graphemes a line
  // "hello world" has 11 graphemes and does not fit in ten, nor does "world again", so the lines
  // are "hello ", "world " and "again", starting at 0, 6 and 12. The caret begins at the end, 17.
  window().inject_text("hello world again");
  struct Step {
    std::string_view key;
    std::size_t caret;
  };
  // The steps run one after another, each starting from the caret the last one left. Up from 17
  // keeps column 5: 6 + 5 = 11 and then 0 + 5 = 5.
  const std::vector<Step> steps = {
      {key_text::kHome, 12},     // "again" starts its line
      {key_text::kEnd, 17},      //
      {key_text::kUpArrow, 11},  // the same column on "world ", before the space it wrapped at
      {key_text::kUpArrow, 5},   //
      {key_text::kUpArrow, 0},   // above the first line: the start
      {key_text::kDownArrow, 6},
      {key_text::kEnd, 11},        // a wrapped line ends before its hanging space
      {key_text::kDownArrow, 17},  // column 5 of "again"
      {key_text::kDownArrow, 17},  // below the last line: the end
  };
  for (const Step& step : steps) {
    press(step.key);
    EXPECT_EQ(caret(), step.caret)
        << "after key U+" << std::hex << static_cast<int>(step.key.back());
  }
}

TEST_F(TextInputTest, TheCaretIsReportedInContentCoordinatesWhenItMoves) {
  // Drops whatever was reported while the fixture was being set up.
  editor->carets.clear();
  window().inject_text("ab");
  press(key_text::kReturn);
  press(key_text::kUpArrow);
  press(key_text::kUpArrow);
  // Two graphemes of 9 px put the caret at x = 18. Return takes it to the second line at y = 20,
  // and Up to the top at column 0.
  EXPECT_EQ(editor->carets, (std::vector<Rect>{{18, 0, 1, 20}, {0, 20, 1, 20}, {0, 0, 1, 20}}))
      << "one report per move; the second Up moves nothing";

  press(key_text::kDownArrow);
  editor->input.text.set("");
  // Runs the loop's pending work so that a caret report following from the set has arrived before
  // the checks.
  harness.loop.process_pending();
  EXPECT_EQ(caret(), 0U) << "a caret past a shortened text is held at its end";
  EXPECT_EQ(editor->carets.back(), (Rect{0, 0, 1, 20}));
}

TEST_F(TextInputTest, APressPlacesTheCaretAndADragSelects) {
  window().inject_text("abcdef");
  // The 10 is the input's left edge. 20 px into the text is nearest to the boundary at 18, after
  // two graphemes; y = 15 falls on the first line.
  window().inject_pointer({10 + 20, 15}, {PointerButton::left, PointerEventKind::down});
  EXPECT_EQ(caret(), 2U);
  // The button is still down, so the move extends the selection: 37 px is nearest to the boundary
  // at 36, after four graphemes, while the anchor stays at the press.
  window().inject_pointer({10 + 37, 15}, {PointerButton::left, PointerEventKind::move});
  EXPECT_EQ(anchor(), 2U);
  EXPECT_EQ(caret(), 4U);
}

TEST(TextInputMeasures, PreferredHeightComesFromTheMeasurerAtTheWidth) {
  const FakeTextMeasurer measurer;
  TextInputItem input;
  input.font_size.set(15);
  input.text.set("one two three four");
  // Ten graphemes a line give "one two" and "three four", so two lines of 20.
  EXPECT_EQ(text_input_layout_info(measurer, input, Orientation::vertical, 90).preferred, 40);
  // Five graphemes a line leave each word on its own line, four in all.
  EXPECT_EQ(text_input_layout_info(measurer, input, Orientation::vertical, 45).preferred, 80);
  // A single-line input never wraps, so the same narrow width now gives the height of one line.
  input.single_line.set(true);
  EXPECT_EQ(text_input_layout_info(measurer, input, Orientation::vertical, 45).preferred, 20);
}

}  // namespace
