// Texts measured and drawn with the real fonts (pinned to DejaVu): plain
// text, never markup; ill-formed UTF-8; wrapping, elision and alignment;
// right-to-left scripts; the text input's selection and caret.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "drawing_probes.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/graphemes.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/pinned_fonts.hpp"

namespace {

using namespace qv_platform::ui;
using qv_platform::ui::testing::Ink;
using qv_platform::ui::testing::ink_of;
using qv_platform::ui::testing::place;
using namespace qv_platform::ui::color_literals;

// Holds what the measurer says about a text against the pixels the renderer draws for it. The
// fixture builds one measurer, hands it to the renderer, and keeps a small component whose
// properties a test sets before it draws a frame. Some tests stay with the measurer and compare
// its answers with each other, such as line widths with measured widths or caret positions with
// hit tests. Measurer results are relative to the text's own box, so they need the item's origin
// added before they can be compared with a frame.
constexpr Rgba8 kInk = "#000000"_rgba;
constexpr Rgba8 kSelection = "#0000FF"_rgba;

// One label and one text input on a transparent window.
class Texts final : public Component {
 public:
  // Neither text item is placed here; a test places the one it needs, and the other keeps its
  // empty text.
  Texts() {
    place(window, {0, 0, 320, 100});
    label.color.set(kInk);
    label.font_size.set(14);
    input.color.set(kInk);
    input.font_size.set(14);
    input.selection_background_color.set(kSelection);
    input.selection_foreground_color.set("#FFFFFF"_rgba);
  }
  const ComponentShape& shape() const override {
    // Built once from member pointers, not from an instance, so all `Texts` objects can share it.
    static const ComponentShape kShape =
        ComponentShape::build(node<&Texts::window>({node<&Texts::label>(), node<&Texts::input>()}));
    return kShape;
  }
  WindowItem window;
  RichTextItem label;
  TextInputItem input;
};

class PangoTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the construction below, so a skipped test never creates a measurer with other
    // fonts.
    QV_SKIP_UNLESS_PINNED_FONTS();
    measurer = std::make_unique<PangoTextMeasurer>();
    renderer = std::make_unique<Renderer>(*measurer);
  }

  Image draw() { return renderer->render(texts, {320, 100}).value(); }

  // Changes properties only; nothing is drawn until `draw` is called. Overflow and wrap are
  // written on every call, so values from an earlier call don't linger.
  void show_label(std::string text, Rect box, TextOverflow overflow = TextOverflow::clip,
                  TextWrap wrap = TextWrap::no_wrap) {
    texts->label.text.set(std::move(text));
    place(texts->label, box);
    texts->label.overflow.set(overflow);
    texts->label.wrap.set(wrap);
  }

  // Declared before the renderer because members are destroyed in reverse order: the renderer,
  // which was built on this measurer, has to go first.
  std::unique_ptr<PangoTextMeasurer> measurer;
  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<Texts> texts = std::make_shared<Texts>();
  const TextStyle style{.size = 14};
};

TEST_F(PangoTextTest, MarkupIsShownAsTheCharactersItIs) {
  show_label("<b>&amp;", {0, 0, 320, 30});
  const Ink ink = ink_of(draw(), 64);
  const Length written = measurer->measure("<b>&amp;", style, kUnbounded).preferred_width;
  const Length ampersand = measurer->measure("&", style, kUnbounded).preferred_width;
  // Read as markup, the string would shrink to a single ampersand, far below this bound.
  EXPECT_GT(written, 6 * ampersand) << "all eight characters are set";
  // The ink bounds are both inclusive, hence the + 1. The tolerance leaves room for the blank
  // margins that glyphs have inside their advance width.
  EXPECT_NEAR(ink.right - ink.left + 1, written, 4) << "and all of them are drawn";
}

TEST_F(PangoTextTest, IllFormedUtf8IsSetWithReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // `\xFE` would swallow the c and d. Neither byte can occur in UTF-8, and each one is expected to
  // yield its own replacement character.
  const std::string broken =
      "ab\xFF\xFE"
      "cd";
  const std::string replaced = "ab\uFFFD\uFFFDcd";
  EXPECT_EQ(measurer->measure(broken, style, kUnbounded),
            measurer->measure(replaced, style, kUnbounded));
  show_label(broken, {0, 0, 320, 30});
  EXPECT_GT(ink_of(draw(), 64).count, 0);
}

TEST_F(PangoTextTest, AnElidedLabelEndsInAnEllipsisInsideItsWidth) {
  const std::string text = "Elision keeps the start of a long label";
  const Length box = 120;
  show_label(text, {10, 10, box, 30}, TextOverflow::elide);
  const Image frame = draw();
  const Ink whole = ink_of(frame, 64);
  EXPECT_GE(whole.left, 10);
  EXPECT_LT(whole.right, 10 + box);

  TextStyle elided = style;
  elided.overflow = TextOverflow::elide;
  const std::vector<TextLine> lines = measurer->lines(text, elided, box);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_LE(lines[0].width, box);
  // Guards against an elision that throws away far more text than it must.
  EXPECT_GT(lines[0].width, box / 2);
  // The last ellipsis-width of the line holds three dots on the baseline:
  // ink far flatter than the letters before it.
  const Length ellipsis = measurer->measure("\u2026", style, kUnbounded).preferred_width;
  // 10 is the label's x, which turns the line's width into a column of the frame.
  const int end = 10 + static_cast<int>(lines[0].width);
  // Starts 2 pixels into the ellipsis to keep the edge of the preceding letter out of the flatness
  // check.
  const Ink tail = ink_of(frame, 64, end - static_cast<int>(ellipsis) + 2, end + 1);
  ASSERT_GT(tail.count, 0);
  EXPECT_LE(tail.bottom - tail.top, 3) << "the tail is not an ellipsis";
  // The same measure over the whole line shows real letter height, so the flat tail is not just a
  // frame with little ink.
  EXPECT_GE(whole.bottom - whole.top, 9);
  // An elided text can shrink until only its ellipsis is left.
  EXPECT_EQ(measurer->measure(text, elided, box).min_width, ellipsis);
}

TEST_F(PangoTextTest, RightToLeftLabelsStayInsideTheirBoxes) {
  for (const char* text : {"שלום עולם", "مرحبا بالعالم"}) {
    for (const TextHorizontalAlignment alignment :
         {TextHorizontalAlignment::left, TextHorizontalAlignment::right}) {
      show_label(text, {40, 20, 200, 30});
      texts->label.horizontal_alignment.set(alignment);
      // The bounds below are the box's edges, 40 to 240 and 20 to 50, and are the same for both
      // alignments: the test is about staying inside, not about which side the text hugs.
      const Ink ink = ink_of(draw(), 64);
      EXPECT_GT(ink.count, 50) << text;
      EXPECT_GE(ink.left, 40) << text;
      EXPECT_LT(ink.right, 240) << text;
      EXPECT_GE(ink.top, 20) << text;
      EXPECT_LT(ink.bottom, 50) << text;
    }
  }
}

TEST_F(PangoTextTest, WordWrapBreaksAWordWiderThanTheBoxBetweenGraphemes) {
  TextStyle wrapped = style;
  wrapped.wrap = TextWrap::word_wrap;
  const std::string text = "a Supercalifragilisticexpialidocious word";
  const std::vector<TextLine> lines = measurer->lines(text, wrapped, 60);
  // Fatal on failure, since the first and last lines are accessed below.
  ASSERT_GE(lines.size(), 4U);
  std::size_t expected_begin = 0;
  for (const TextLine& line : lines) {
    // Each line has to begin at the byte where the previous one ended, so no text is lost or
    // repeated at a break.
    EXPECT_EQ(line.begin, expected_begin) << "lines cover the text in order";
    EXPECT_LE(line.width, 60);
    expected_begin = line.end;
  }
  EXPECT_EQ(lines.back().end, text.size());
  EXPECT_EQ(text.substr(lines[0].begin, lines[0].end - lines[0].begin), "a ")
      << "the space at the wrap stays at the line's end";
  EXPECT_EQ(lines[0].width, measurer->measure("a", style, kUnbounded).preferred_width)
      << "but does not count in its width";
  const TextSize size = measurer->measure(text, wrapped, 60);
  EXPECT_EQ(size.height, lines.size() * measurer->measure("a", style, kUnbounded).height);
  // Words may break between graphemes, so the narrowest usable width is bound by a single wide
  // letter and not by the longest word.
  EXPECT_LE(size.min_width, measurer->measure("W", style, kUnbounded).preferred_width);
  EXPECT_GT(size.min_width, 0);
}

TEST_F(PangoTextTest, CaretAndHitTestAgreeAtEveryGraphemeBoundary) {
  // Mixes a precomposed é, an e with a combining accent, and an emoji joined from three code
  // points. The last two are single graphemes of several code points, so a caret that stepped by
  // code point would stop inside them.
  const std::string text = "Caf\u00E9 e\u0301 \U0001F469\u200D\U0001F4BB done";
  for (const TextHorizontalAlignment alignment :
       {TextHorizontalAlignment::left, TextHorizontalAlignment::center,
        TextHorizontalAlignment::right}) {
    TextStyle aligned = style;
    aligned.alignment = alignment;
    const Length box = 300;
    const Length natural = measurer->measure(text, aligned, kUnbounded).preferred_width;
    const Rect first = measurer->caret_rect(text, aligned, box, 0);
    // The slack is the box minus the text's natural width: none of it precedes left-aligned text,
    // half of it centred text, all of it right-aligned text.
    const Length expected_start = alignment == TextHorizontalAlignment::left ? 0
                                  : alignment == TextHorizontalAlignment::center
                                      ? (box - natural) / 2
                                      : box - natural;
    EXPECT_NEAR(first.x, expected_start, 0.01);
    for (const std::size_t offset : grapheme_boundaries(text)) {
      const Rect caret = measurer->caret_rect(text, aligned, box, offset);
      EXPECT_GT(caret.height, 0);
      // Half a pixel to the right of the caret puts the point clearly on the following grapheme's
      // near side, where rounding can't tip it to the previous one.
      EXPECT_EQ(measurer->hit_test(text, aligned, box, {caret.x + 0.5F, caret.height / 2}), offset)
          << "offset " << offset;
    }
    // Points far outside the text resolve to its nearest end instead of failing.
    EXPECT_EQ(measurer->hit_test(text, aligned, box, {-50, -50}), 0U);
    EXPECT_EQ(measurer->hit_test(text, aligned, box, {500, 500}), text.size());
  }
}

TEST_F(PangoTextTest, TheFocusedInputShowsItsSelectionAndAOnePixelCaret) {
  place(texts->input, {10, 10, 200, 30});
  texts->input.text.set("Hello there");
  texts->input.cursor_position.set(5);
  texts->input.anchor_position.set(5);
  // Has to describe the input as it is drawn, with the same size, wrap and width, or the column
  // computed from it would miss the caret.
  const TextStyle input_style{.size = 14, .wrap = TextWrap::word_wrap};
  const Rect caret = measurer->caret_rect("Hello there", input_style, 200, 5);
  // Moves the caret into window coordinates, rounds it to a whole pixel column, and goes one pixel
  // down from its top edge.
  const Point caret_top{std::round(10 + caret.x), 10 + caret.y + 1};
  EXPECT_TRUE(qv_testkit::probe(draw(), caret_top, kTransparent)) << "no caret without focus";

  texts->input.has_focus.set(true);
  const Image focused = draw();
  EXPECT_TRUE(qv_testkit::probe(focused, caret_top, kInk));
  EXPECT_TRUE(qv_testkit::probe(focused, {caret_top.x + 1, caret_top.y}, kTransparent))
      << "the caret is one pixel wide";

  // The cursor stays at 5, so moving the anchor to 0 selects "Hello"; with both at 5 the selection
  // was empty.
  texts->input.anchor_position.set(0);
  const Image selected = draw();
  EXPECT_TRUE(qv_testkit::probe(selected, {12, caret_top.y}, kSelection));
  EXPECT_TRUE(qv_testkit::probe(selected, {10 + caret.x + 10, caret_top.y}, kTransparent))
      << "the selection ends at the caret";
}

}  // namespace
