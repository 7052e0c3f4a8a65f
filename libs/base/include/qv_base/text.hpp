#pragma once
// White space and case in texts read from tools, unit files and users.
//
//   trim_ascii(" \tvalue\r\n")          == "value"
//   trim_unicode("\u00A0name\u3000")    == "name"
//   to_ascii_lower("Sudo.EXE")          == "sudo.exe"
//   split_lines("a\r\nb\n")            == {"a", "b"}
//
// Two kinds of white space, because readers differ in what they were written
// against: the six ASCII characters of C's isspace() in the "C" locale, for
// formats defined in bytes, and the Unicode White_Space property, for texts a
// person typed or a tool wrote as UTF-8 (a byte that is not UTF-8 is never
// white space).

#include <string>
#include <string_view>
#include <vector>

namespace qv_base {

// ' ', '\t', '\n', '\v', '\f' or '\r'.
[[nodiscard]] constexpr bool is_ascii_white_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A code point with the Unicode White_Space property.
[[nodiscard]] constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without leading and trailing ASCII white space.
[[nodiscard]] std::string_view trim_ascii(std::string_view text) noexcept;

// `text` without leading and trailing Unicode white space; empty when the
// text is empty or white space only.
[[nodiscard]] std::string_view trim_unicode(std::string_view text) noexcept;
// The same at one end only.
[[nodiscard]] std::string_view trim_unicode_start(std::string_view text) noexcept;
[[nodiscard]] std::string_view trim_unicode_end(std::string_view text) noexcept;

// 'A'..'Z' lowered; every other byte, non-ASCII ones included, unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string to_ascii_lower(std::string_view text);

// The lines of a tool's output: each ends at a line feed, a carriage return
// just before it is dropped, and a final line feed starts no further line
// (so "" has no line and "\n" one empty line). Lines are not trimmed.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace qv_base
