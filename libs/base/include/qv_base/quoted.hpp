#pragma once
// The quoted debug form of texts, as error messages and log fields show a
// value whose exact bytes matter (Rust's `{:?}` of a str or char):
//
//   quoted("a\"b\n")          == R"("a\"b\n")"
//   quoted("tab\there\x1b")   == R"("tab\there\u{1b}")"
//   quoted_char('\'')         == R"('\'')"
//   quoted_list({"a", "b c"}) == R"(["a", "b c"])"
//
// Escapes: \" (texts) or \' (characters), \\, \n, \r, \t, \0, and \u{hex} in
// lowercase hex for every other control character (U+0000..U+001F, U+007F,
// U+0080..U+009F) and for the invisible format characters (bidirectional
// controls, zero-width characters, U+00AD, U+2028, U+2029, U+FEFF). Other
// characters, non-ASCII ones included, are written as they are. Bytes that
// are not UTF-8 are shown as U+FFFD.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qv_base {

[[nodiscard]] std::string quoted(std::string_view text);
[[nodiscard]] std::string quoted_char(char32_t character);

// "[", the items in quoted form separated by ", ", "]".
[[nodiscard]] std::string quoted_list(std::span<const std::string> items);
[[nodiscard]] std::string quoted_list(std::initializer_list<std::string_view> items);

}  // namespace qv_base
