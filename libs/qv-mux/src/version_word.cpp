/*
 * Splits text at Unicode white space and finds the first word that begins with a numeric
 * character, as version numbers do. unicode_words returns views into its argument, which must
 * outlive them, while first_numeric_word returns a copy.
 */
#include "qv_mux/version_word.hpp"

#include <unicode/uchar.h>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_mux::utils {
namespace {

bool begins_with_numeric(std::string_view word) {
  const qv_base::Utf8Step first = qv_base::decode_utf8_step(word);
  // Bytes that do not decode have no category, so such a word is not numeric.
  if (!first.valid)
    return false;
  const auto category =
      static_cast<UCharCategory>(u_charType(static_cast<UChar32>(first.code_point)));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text.substr(at));
    // Invalid bytes count as part of a word, never as a gap.
    const bool blank = step.valid && qv_base::is_unicode_white_space(step.code_point);
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    at += step.length;
  }
  // A word that runs to the end has no blank after it to close it.
  if (start != std::string_view::npos)
    words.push_back(text.substr(start));
  return words;
}

std::optional<std::string> first_numeric_word(std::string_view text) {
  for (const std::string_view word : unicode_words(text)) {
    if (begins_with_numeric(word))
      return std::string(word);
  }
  return std::nullopt;
}

}  // namespace qv_mux::utils
