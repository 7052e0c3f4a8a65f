// The fake measurer's metrics, line breaking, caret and hit testing, and the
// grapheme boundaries they stand on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/graphemes.hpp"

namespace {

using namespace qv_platform::ui;

// Checks metrics simple enough to work out by hand: in these cases a grapheme is 0.6 of the font
// size wide at weight 400, however many bytes it has. The helpers build a style and cut the text
// by the byte ranges the measurer returns, so that expected lines can be written as strings. The
// tests share one const measurer.
const FakeTextMeasurer kMeasurer;

TextStyle style(Length size, int weight = 400) {
  return {.size = size, .weight = weight};
}

TextStyle wrapped(Length size) {
  return {.size = size, .wrap = TextWrap::word_wrap};
}

// Line ranges are byte offsets with an exclusive end, so a space kept at a wrap shows up in the
// string, while a newline belongs to no line.
std::vector<std::string> line_texts(std::string_view text, const TextStyle& s, Length width) {
  std::vector<std::string> out;
  for (const TextLine& line : kMeasurer.lines(text, s, width))
    out.emplace_back(text.substr(line.begin, line.end - line.begin));
  return out;
}

TEST(Graphemes, ClustersAreUserPerceivedCharacters) {
  EXPECT_EQ(grapheme_boundaries(""), (std::vector<std::size_t>{0}));
  EXPECT_EQ(grapheme_boundaries("ab"), (std::vector<std::size_t>{0, 1, 2}));
  // The combining accent takes two bytes and joins the one-byte "e", so the first boundary after 0
  // is 3.
  EXPECT_EQ(grapheme_boundaries("e\u0301x"), (std::vector<std::size_t>{0, 3, 4}));
  // Two four-byte emoji and the three-byte joiner between them form one cluster of 11 bytes.
  EXPECT_EQ(grapheme_boundaries("👩‍💻!"), (std::vector<std::size_t>{0, 11, 12}));
  EXPECT_EQ(grapheme_boundaries("日本"), (std::vector<std::size_t>{0, 3, 6}));
  // A byte that is not valid UTF-8 still counts as a cluster of its own.
  EXPECT_EQ(grapheme_boundaries("a\xFF"), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(previous_grapheme_boundary("e\u0301x", 4), 3U);
  EXPECT_EQ(previous_grapheme_boundary("e\u0301x", 3), 0U);
  EXPECT_EQ(next_grapheme_boundary("e\u0301x", 0), 3U);
  // At the end of the text the next boundary is the end itself, so the result stays a valid
  // offset.
  EXPECT_EQ(next_grapheme_boundary("e\u0301x", 4), 4U);
}

TEST(FakeTextMeasurer, AdvancesByGraphemeAndWeight) {
  EXPECT_EQ(kMeasurer.measure("Task", style(12.5), kUnbounded).preferred_width, 30);
  // Weight 600 widens the advance to 0.65 of the size: 4 × 8.125 = 32.5, against 4 × 7.5 = 30
  // above.
  EXPECT_EQ(kMeasurer.measure("Task", style(12.5, 600), kUnbounded).preferred_width, 32.5);
  EXPECT_EQ(kMeasurer.measure("e\u0301👩‍💻", style(10), kUnbounded).preferred_width, 12);
  const TextSize two_lines = kMeasurer.measure("ab\nabcd", style(15), kUnbounded);
  EXPECT_EQ(two_lines.preferred_width, 36);
  EXPECT_EQ(two_lines.height, 40) << "15 px lines are 20 high";
  EXPECT_EQ(kMeasurer.measure("", style(15), kUnbounded).height, 20) << "one line even when empty";
}

TEST(FakeTextMeasurer, MinimumWidthByOverflowAndWrap) {
  const TextStyle elided{.size = 10, .overflow = TextOverflow::elide};
  EXPECT_EQ(kMeasurer.measure("workspace", elided, kUnbounded).min_width, 6) << "width of …";
  EXPECT_EQ(kMeasurer.measure("", elided, kUnbounded).min_width, 0);
  EXPECT_EQ(kMeasurer.measure("workspace", style(10), kUnbounded).min_width, 54);
  // A wrapped text can break inside a word, so its minimum is one grapheme; unwrapped, it is the
  // whole 9 × 6 = 54.
  EXPECT_EQ(kMeasurer.measure("workspace", wrapped(10), kUnbounded).min_width, 6);
  EXPECT_EQ(kMeasurer.measure("workspace", style(10), kUnbounded).max_width, kUnbounded);
}

TEST(FakeTextMeasurer, WrapsGreedilyAndBreaksOverLongWords) {
  // 10 px text: 6 px per grapheme, so 60 px hold 10 graphemes.
  EXPECT_EQ(line_texts("fix the login bug now", wrapped(10), 60),
            (std::vector<std::string>{"fix the ", "login bug ", "now"}));
  // The 25-letter word is cut at 10 and 20 graphemes, and its last five letters share a line with
  // what follows.
  EXPECT_EQ(line_texts("abcdefghijklmnopqrstuvwxy z", wrapped(10), 60),
            (std::vector<std::string>{"abcdefghij", "klmnopqrst", "uvwxy z"}));
  EXPECT_EQ(line_texts("one\n\ntwo", wrapped(10), 60),
            (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(line_texts("fix the login bug now", style(10), 60),
            (std::vector<std::string>{"fix the login bug now"}))
      << "no wrap";
  const auto lines = kMeasurer.lines("fix the login", wrapped(10), 60);
  EXPECT_EQ(lines[0].width, 42) << "the space left at the wrap does not count";
  // 596 / 9 gives 66 whole graphemes, and 2000 / 66 rounds up to 31 lines.
  EXPECT_EQ(kMeasurer.measure(std::string(2000, 'w'), wrapped(15), 596).height, 31 * 20)
      << "66 graphemes a line";
}

TEST(FakeTextMeasurer, CaretAndHitTestAgree) {
  const TextStyle s = wrapped(15);           // 9 px per grapheme, 20 px lines
  const std::string text = "fix the login";  // at 90: "fix the " | "login"
  EXPECT_EQ(kMeasurer.caret_rect(text, s, 90, 0), (Rect{0, 0, 0, 20}));
  EXPECT_EQ(kMeasurer.caret_rect(text, s, 90, 3), (Rect{27, 0, 0, 20}));
  EXPECT_EQ(kMeasurer.caret_rect(text, s, 90, 8), (Rect{0, 20, 0, 20})) << "wrap point: next line";
  EXPECT_EQ(kMeasurer.caret_rect(text, s, 90, text.size()), (Rect{45, 20, 0, 20}));
  EXPECT_EQ(kMeasurer.hit_test(text, s, 90, {28, 5}), 3U);
  // Offset 8, after the space, would put the caret on the next line, so a hit far to the right
  // stops before the space.
  EXPECT_EQ(kMeasurer.hit_test(text, s, 90, {500, 5}), 7U) << "end of the drawn part of line 1";
  // y 30 is in the second line, which starts at byte 8; x 13 is nearer to 9 than to 18, hence 8 +
  // 1.
  EXPECT_EQ(kMeasurer.hit_test(text, s, 90, {13, 30}), 9U);
  EXPECT_EQ(kMeasurer.hit_test(text, s, 90, {-5, 900}), 8U) << "below the text: last line";

  const std::string accented = "e\u0301e\u0301";
  EXPECT_EQ(kMeasurer.caret_rect(accented, s, kUnbounded, 3).x, 9);
  EXPECT_EQ(kMeasurer.hit_test(accented, s, kUnbounded, {10, 0}), 3U);

  const TextStyle centred{.size = 15, .alignment = TextHorizontalAlignment::center};
  // "ab" is 18 wide, which leaves (100 - 18) / 2 = 41 on its left.
  EXPECT_EQ(kMeasurer.caret_rect("ab", centred, 100, 0).x, 41);
}

TEST(TextLayoutInfo, WidthsAlongAndHeightAcross) {
  const TextStyle s = wrapped(15);
  const LayoutInfo h = text_layout_info(kMeasurer, "fix the login", s, Orientation::horizontal);
  EXPECT_EQ(h, (LayoutInfo{.max = kUnbounded, .min = 9, .preferred = 117}));
  // The last argument is the width to wrap at: 90 px give two lines of 20, and the height has no
  // smaller minimum than that.
  const LayoutInfo v = text_layout_info(kMeasurer, "fix the login", s, Orientation::vertical, 90);
  EXPECT_EQ(v, (LayoutInfo{.max = kUnbounded, .min = 40, .preferred = 40}));
}

}  // namespace
