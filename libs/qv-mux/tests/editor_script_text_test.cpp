// The string literals the editor backends write values as, the reader of
// the lists Emacs prints, and the three editors' version rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/emacs.hpp"
#include "qv_mux/neovim.hpp"
#include "qv_mux/vim.hpp"

namespace {

using qv_mux::editor_text::elisp_string_literal;
using qv_mux::editor_text::lua_string_literal;
using qv_mux::editor_text::read_printed_string_list;
using qv_mux::editor_text::vim_string_literal;

struct LiteralCase {
  std::string text;
  std::string vim;
  std::string lua;
  std::string elisp;
};

TEST(EditorLiterals, WriteEveryValueInsideOneLiteral) {
  const LiteralCase cases[] = {
      {"", R"("")", R"("")", R"("")"},
      {"plain text 1-2_3", R"("plain text 1-2_3")", R"("plain text 1-2_3")",
       R"("plain text 1-2_3")"},
      {"a|b%c#d<e>`f`$g", R"("a|b%c#d<e>`f`$g")", R"("a|b%c#d<e>`f`$g")", R"("a|b%c#d<e>`f`$g")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")", R"("say \"hi\"")"},
      {"it's", R"("it\'s")", R"("it's")", R"("it's")"},
      {R"(C:\dir\)", R"("C:\\dir\\")", R"("C:\\dir\\")", R"("C:\\dir\\")"},
      {"tab\there\r\nnext", R"("tab\there\r\nnext")", R"("tab\there\r\nnext")",
       R"("tab\there\r\nnext")"},
      {std::string("nul\0bell\a del\x7f", 14), R"("nul\u0000bell\u0007 del\u007f")",
       R"("nul\000bell\007 del\127")", R"("nul\000bell\007 del\177")"},
      // Vim takes four hex digits after \u and eight after \U; Lua gets the
      // UTF-8 bytes; Emacs reads the characters as they are.
      {"caf\u00e9 \u20ac", R"("caf\u00e9 \u20ac")", R"("caf\195\169 \226\130\172")",
       "\"caf\u00e9 \u20ac\""},
      {"\U0001F600", R"("\U0001f600")", R"("\240\159\152\128")", "\"\U0001F600\""},
      // A byte that is not UTF-8 is U+FFFD for the two editors that read
      // characters, and stays itself for Lua, which reads bytes.
      {"bad\xff", R"("bad\ufffd")", R"("bad\255")", "\"bad\uFFFD\""},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(vim_string_literal(c.text), c.vim) << c.text;
    EXPECT_EQ(lua_string_literal(c.text), c.lua) << c.text;
    EXPECT_EQ(elisp_string_literal(c.text), c.elisp) << c.text;
  }
}

TEST(PrintedStringList, ReadsWhatEmacsPrints) {
  struct Case {
    std::string printed;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {"nil", {}},
      {"()", {}},
      {R"(("emacs:F1"))", {"emacs:F1"}},
      // Emacs breaks long lists over lines and may indent them with tabs.
      {"(\"a\"\n\t \"b\" )\n", {"a", "b"}},
      {R"(("say \"hi\"" "C:\\dir\\"))", {R"(say "hi")", R"(C:\dir\)"}},
      // Escapes of Emacs's string syntax, octal bytes among them.
      {R"x(("one\ntwo" "form\ffeed" "\303\251" "café\"\\"))x",
       {"one\ntwo", "form\ffeed", "\u00e9", "caf\u00e9\"\\"}},
  };
  for (const Case& c : cases) {
    const auto strings = read_printed_string_list(c.printed);
    ASSERT_TRUE(strings) << c.printed << ": " << strings.error();
    EXPECT_EQ(*strings, c.strings) << c.printed;
  }
}

TEST(PrintedStringList, RefusesWhatIsNotAListOfPlainStrings) {
  struct Case {
    std::string printed;
    std::string error;
  };
  const Case cases[] = {
      {"", "expected \"(\" or \"nil\" at byte 0 of "},
      {"t", "expected \"(\" or \"nil\" at byte 0 of t"},
      {"(frame)", "expected a string or \")\" at byte 1 of (frame)"},
      {R"x((#("a" 0 1 (face bold))))x",
       R"x(expected a string or ")" at byte 1 of (#("a" 0 1 (face bold))))x"},
      {R"x(("open)x", R"x(unterminated string at byte 6 of ("open)x"},
      {"(\"a\"", "expected a string or \")\" at byte 4 of (\"a\""},
      {R"x(("a") ("b"))x", R"x(unexpected text after the list at byte 6 of ("a") ("b"))x"},
      {"nilly", "unexpected text after the list at byte 3 of nilly"},
  };
  for (const Case& c : cases) {
    const auto strings = read_printed_string_list(c.printed);
    ASSERT_FALSE(strings) << c.printed;
    EXPECT_EQ(strings.error().with_causes(), c.error);
  }
}

struct VersionCase {
  std::string output;
  std::optional<std::string> vim;
  std::optional<std::string> neovim;
  std::optional<std::string> emacs;
};

TEST(EditorVersions, EachEditorsRuleReadsTheFirstLine) {
  const std::optional<std::string> none;
  const VersionCase cases[] = {
      {"VIM - Vi IMproved 9.0 (2022 Jun 28, compiled)\nIncluded patches: 1-1378\n", "9.0", none,
       "9.0"},
      {"NVIM v0.7.2\nBuild type: Release\n", "0.7.2", "0.7.2", none},
      {"GNU Emacs 28.2\nCopyright (C) 2022\r\n", "28.2", none, "28.2"},
      {"vim Vv9.1,\r\n", "9.1,", "im", none},
      {"NVIM v\n", none, "", none},
      {"tool vvv1.2 and 3\n", "1.2", "1.2", "3"},
      // Numeric is what Unicode says: a fullwidth digit, a Roman numeral, a
      // vulgar fraction.
      {"Editor \uff19.0\n", "\uff19.0", none, "\uff19.0"},
      {"Editor \u216b \u00bd\n", "\u216b", none, "\u216b"},
      // Words part at any Unicode white space, and only the first line counts.
      {"Editor\u00a09.0\u30001\n", "9.0", none, "9.0"},
      {"no number here\n9.0\n", none, none, none},
      {"", none, none, none},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(qv_mux::vim::VimMultiplexer::version_in(c.output), c.vim) << c.output;
    EXPECT_EQ(qv_mux::neovim::NeovimMultiplexer::version_in(c.output), c.neovim) << c.output;
    EXPECT_EQ(qv_mux::emacs::EmacsMultiplexer::version_in(c.output), c.emacs) << c.output;
  }
}

}  // namespace
