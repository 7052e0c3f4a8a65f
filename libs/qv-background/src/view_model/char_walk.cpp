/*
 * Answers questions about boundaries, lengths, prefixes and words by walking the text with
 * for_each_char, so they agree on what a character is. The walk cannot be stopped early, which is
 * why the visitors keep flags and counters. The views returned point into the caller's text and
 * last no longer than it does.
 */
#include "char_walk.hpp"

#include <algorithm>

namespace qv_background::view_model::detail {

bool is_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return at == text.size();
  // In "é", two bytes long, offsets 0 and 2 are boundaries and 1 is not. The walk stops just past
  // `at`, as later characters have no bearing on the answer.
  bool found = false;
  for_each_char(text.substr(0, at + 1), [&](std::size_t offset, const qv_base::Utf8Step&) {
    found = found || offset == at;
  });
  return found;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for_each_char(text, [&](std::size_t, const qv_base::Utf8Step&) { ++count; });
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  for_each_char(text, [&](std::size_t offset, const qv_base::Utf8Step& step) {
    // For "aéb" and a count of 2, `end` moves to 1 and then to 3, so the result is the three bytes
    // of "aé". A count of 0 leaves `end` at 0 and gives an empty view.
    if (seen++ < count)
      end = offset + step.length;
  });
  return text.substr(0, end);
}

std::vector<Word> words(std::string_view text) {
  std::vector<Word> found;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_char(text, [&](std::size_t offset, const qv_base::Utf8Step& step) {
    if (is_white_space(step)) {
      if (in_word)
        found.push_back({word_start, text.substr(word_start, offset - word_start)});
      in_word = false;
    } else if (!in_word) {
      word_start = offset;
      in_word = true;
    }
  });
  // A word that runs to the end of the text has no white space to close it, so it is added here: "
  // ab c" gives "ab" at 1 from the walk and "c" at 4 from this step.
  if (in_word)
    found.push_back({word_start, text.substr(word_start)});
  return found;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of different length compare unequal. Letters outside ASCII must match byte for byte.
  return std::ranges::equal(
      a, b, [](char x, char y) { return qv_base::ascii_lower(x) == qv_base::ascii_lower(y); });
}

}  // namespace qv_background::view_model::detail
