#pragma once
// Walking texts character by character. A character is one step of the
// lossy UTF-8 decoder, so a byte that is not UTF-8 is a character of its own.

#include <cstddef>
#include <string_view>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::view_model::detail {

// Calls `visit(offset, step)` for each character of `text`, in order.
template <class Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  for (std::size_t at = 0; at < text.size();) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text.substr(at));
    visit(at, step);
    at += step.length;
  }
}

[[nodiscard]] inline bool is_white_space(const qv_base::Utf8Step& step) {
  return step.valid && qv_base::is_unicode_white_space(step.code_point);
}

// Whether a character starts at `at` (the end of the text counts).
[[nodiscard]] bool is_char_boundary(std::string_view text, std::size_t at);

[[nodiscard]] std::size_t char_count(std::string_view text);

// The first `count` characters of `text` (all of them when it has fewer).
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t count);

// A maximal run of characters that are not white space.
struct Word {
  std::size_t start;
  std::string_view text;
};
[[nodiscard]] std::vector<Word> words(std::string_view text);

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qv_background::view_model::detail
