#pragma once
// The strict JSON parser: RFC 8259 text to a `Value`.
//
// Exactly one value, with blanks (space, tab, CR, LF) around it; anything else
// after it is "trailing characters". Strings must be valid UTF-8 and may not
// hold raw control characters; escapes are resolved, surrogate pairs joined and
// lone surrogates refused. Arrays and objects nest at most `kMaxDepth` levels
// (the outermost counting as one); deeper text is "recursion limit exceeded".
// Numbers out of the range of a double are "number out of range".
//
// Every syntax error carries the line and column at which parsing stopped.

#include <cstddef>
#include <expected>
#include <string_view>

#include "qv_json/error.hpp"
#include "qv_json/value.hpp"

namespace qv_json {

inline constexpr std::size_t kMaxDepth = 127;

// The four blanks JSON allows between tokens.
[[nodiscard]] constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The offset of the first non-blank byte at or after `offset` (or the end).
[[nodiscard]] constexpr std::size_t skip_blanks(std::string_view text, std::size_t offset) {
  while (offset < text.size() && is_blank(text[offset]))
    ++offset;
  return offset;
}

[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

}  // namespace qv_json
