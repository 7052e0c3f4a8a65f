#pragma once
// UTF-8 decoding for bytes that may not be UTF-8 (file names, tool output,
// wire byte strings), with the error recovery of Rust's
// String::from_utf8_lossy and of the WHATWG encoding standard: each maximal
// subpart of an ill-formed sequence becomes one U+FFFD REPLACEMENT CHARACTER.
//
//   utf8_lossy("caf\xC3\xA9")  == "café"
//   utf8_lossy("a\xF0\x9F\x98")  == "a\uFFFD"        (one truncated sequence)
//   utf8_lossy("\xC0\xAF")     == "\uFFFD\uFFFD"  (C0 can never start one)

#include <cstddef>
#include <string>
#include <string_view>

namespace qv_base {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding at the start of `bytes` (which must not be empty).
struct Utf8Step {
  char32_t code_point;  // kReplacementCharacter when !valid
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};
[[nodiscard]] Utf8Step decode_utf8_step(std::string_view bytes) noexcept;

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed subsequence replaced by U+FFFD; valid input
// comes back unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point` (which must be a Unicode scalar
// value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qv_base
