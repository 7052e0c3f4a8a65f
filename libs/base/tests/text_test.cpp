/*
 * Checks the helpers for trimming, lower-casing, line splitting and unsigned decimal parsing.
 * Nearly all of it runs through tables of inputs and expected results, with SCOPED_TRACE naming
 * the input of a failing row. The two parsers are tested on much the same texts: one answers with
 * an empty optional, the other with the reason for the refusal.
 */
#include "qv_base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qv_base/decimal.hpp"

namespace qv_base {
namespace {

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
  // U+00A0 is the bytes C2 A0 in UTF-8, so the rows with a lone A0 or C2 hold half of a white
  // space character. A trim that matched single bytes instead of whole characters would wrongly
  // remove them.
  const struct {
    std::string_view input;
    std::string_view ascii;
    std::string_view unicode;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {" a b\r\n", "a b", "a b"},
      // U+00A0 and U+3000 are white space only to the Unicode trim.
      {"\u00A0x\u3000", "\u00A0x\u3000", "x"},
      {"\u2028\u205F", "\u2028\u205F", ""},
      // A byte that is not UTF-8 is kept, even beside white space.
      {"\xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2"},
      {" \xC2", "\xC2", "\xC2"},
      // NUL and U+200B (zero width space) are not white space.
      {std::string_view("\0a", 2), std::string_view("\0a", 2), std::string_view("\0a", 2)},
      {"\u200Bz", "\u200Bz", "\u200Bz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_ascii(c.input), c.ascii);
    EXPECT_EQ(trim_unicode(c.input), c.unicode);
  }
}

TEST(Trim, UnicodeWhiteSpaceAtOneEnd) {
  // Each trim must leave the far end alone: in the third row the start trim drops U+00A0 and a
  // space but keeps the closing U+2029 and line feed.
  const struct {
    std::string_view input;
    std::string_view start;
    std::string_view end;
  } cases[] = {
      {"", "", ""},
      {"\u3000 \t", "", ""},
      {"\u00A0 a b\u2029\n", "a b\u2029\n", "\u00A0 a b"},
      {"\xC2 x \xA0", "\xC2 x \xA0", "\xC2 x \xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_unicode_start(c.input), c.start);
    EXPECT_EQ(trim_unicode_end(c.input), c.end);
  }
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  // The characters @ [ ` { sit directly outside the ranges A-Z and a-z, so a range that is off by
  // one would change one of them.
  EXPECT_EQ(to_ascii_lower("Sudo.EXE @[`{"), "sudo.exe @[`{");
  EXPECT_EQ(to_ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ keeps its É
}

TEST(SplitLines, EndsLinesAtLineFeedsDroppingTheirCarriageReturn) {
  using Lines = std::vector<std::string_view>;
  // A last line feed closes its line and opens no empty one after it: "\n" is one empty line,
  // "a\r\nb\n" is two lines, and empty input has none.
  const struct {
    std::string_view input;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      // Only a carriage return right before a line feed ends a line with it.
      {"a\rb\r", {"a\rb\r"}},
      {" a \r\n", {" a "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(split_lines(c.input), c.lines);
  }
}

TEST(UnsignedDecimal, DigitsWithAtMostOnePlus) {
  // The 16-bit type puts the limit within easy reach: 65535 fits, and 65536 must give none, not
  // wrap to 0. The whole input has to be digits after the optional plus, so spaces, trailing
  // letters and a hex prefix are refused.
  const struct {
    std::string_view input;
    std::optional<std::uint16_t> value;
  } cases[] = {
      {"0", 0},
      {"+200", 200},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_unsigned_decimal<std::uint16_t>(c.input), c.value);
  }
}

TEST(ParseUnsignedDecimalExplained, SaysWhyTextIsNoNumber) {
  // Only empty input gets the empty-string reason; a lone "+" counts as an invalid digit. So does
  // the minus sign, since the target is unsigned, and a value out of range has a reason of its
  // own.
  const struct {
    std::string_view input;
    std::expected<std::uint16_t, std::string_view> result;
  } cases[] = {
      {"+200", 200},
      {"", std::unexpected("cannot parse integer from empty string")},
      {"+", std::unexpected("invalid digit found in string")},
      {"-1", std::unexpected("invalid digit found in string")},
      {" 1", std::unexpected("invalid digit found in string")},
      {"65536", std::unexpected("number too large to fit in target type")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_unsigned_decimal_explained<std::uint16_t>(c.input), c.result);
  }
}

}  // namespace
}  // namespace qv_base
