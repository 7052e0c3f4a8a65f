#pragma once
// Values written into the scripts that the Vim, Neovim and Emacs backends
// hand to their editors, and the one value read back.
//
// A title, directory, command or text goes into a script only as one string
// literal of the editor's own language, so that no quote, backslash, line
// feed or "|" in it can end the literal and run as code:
//
//   vim_string_literal("it's \"é\"\n")   == R"("it\'s \"\u00e9\"\n")"
//   lua_string_literal("it's \"é\"\n")   == R"("it's \"\195\169\"\n")"
//   elisp_string_literal("it's \"é\"\n") == R"("it's \"é\"\n")"
//
//   read_printed_string_list(R"(("emacs:F1" "emacs:a\"b"))") == {"emacs:F1", R"(emacs:a"b)"}

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"

namespace qv_mux::editor_text {

// A double-quoted Vim string. The text is read as UTF-8 (a byte that is not
// becomes U+FFFD); tab, carriage return, line feed, backslash and both quotes
// are written with a backslash, the other characters from space to tilde as
// they are, and every other character as "\u" and four lowercase hex digits,
// or "\U" and eight above U+FFFF (Vim takes no braces after "\u").
[[nodiscard]] std::string vim_string_literal(std::string_view text);

// A double-quoted Lua string, byte for byte: backslash, double quote, tab,
// carriage return and line feed with a backslash, the other bytes from space
// to tilde as they are, every other byte as "\" and three decimal digits.
// Plain Lua 5.1, so it reads the same under LuaJIT and PUC Lua.
[[nodiscard]] std::string lua_string_literal(std::string_view text);

// A double-quoted Emacs Lisp string. The text is read as UTF-8 (a byte that
// is not becomes U+FFFD); backslash and double quote are written with a
// backslash, tab, carriage return and line feed as "\t", "\r" and "\n", the
// other control characters as "\" and three octal digits, everything else
// as it is.
[[nodiscard]] std::string elisp_string_literal(std::string_view text);

// The strings of a list as Emacs prints it ("nil" for the empty list, else
// "(" and double-quoted strings apart by white space and ")"), with the
// escapes of Emacs's string syntax undone. Anything else, such as a string
// with text properties or a symbol, fails with a text that says where.
[[nodiscard]] std::expected<std::vector<std::string>, qv_base::ErrorChain> read_printed_string_list(
    std::string_view printed);

}  // namespace qv_mux::editor_text
