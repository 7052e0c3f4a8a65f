#include "qv_base/quoted.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv_base {
namespace {

TEST(Quoted, EscapesLikeADebugString) {
  // The bidi input is split before its "b" because a hex escape takes in every hex digit that
  // follows, and b is one.
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", R"("")"},
      {"a-b", R"("a-b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},  // single quotes stay as they are in texts
      {"back\\slash", R"("back\\slash")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string_view("\0", 1), R"("\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},  // C1 control NEL
      {"a\xE2\x80\xAE"
       "b\xE2\x80\x8B\xC2\xAD",
       R"("a\u{202e}b\u{200b}\u{ad}")"},                       // bidi, zero width
      {"\xC3\xA9 \xE2\x82\xAC", "\"\xC3\xA9 \xE2\x82\xAC\""},  // printable non-ASCII as is
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                      // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(quoted(c.input), c.expected);
  }
}

TEST(Quoted, CharactersUseSingleQuotes) {
  EXPECT_EQ(quoted_char(U' '), "' '");
  // Only the delimiting quote is escaped, so here the single quote is and the double quote below
  // is not, the reverse of quoted().
  EXPECT_EQ(quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(quoted_char(U'"'), R"('"')");
  EXPECT_EQ(quoted_char(U'\n'), R"('\n')");
  EXPECT_EQ(quoted_char(U'\x01'), R"('\u{1}')");
  EXPECT_EQ(quoted_char(U'\u00E9'), "'\xC3\xA9'");
  // A surrogate is no scalar value and has no valid UTF-8 form, hence the replacement character.
  EXPECT_EQ(quoted_char(0xD800), "'\xEF\xBF\xBD'");
}

TEST(Quoted, ListsJoinQuotedItems) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"a", "b c", "d\"e"}), R"(["a", "b c", "d\"e"])");
  const std::vector<std::string> argv = {"bash", "-c", "ls"};
  EXPECT_EQ(quoted_list(argv), R"(["bash", "-c", "ls"])");
}

}  // namespace
}  // namespace qv_base
