#include "unicode_word_class.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace qv_domain_types::secret_patterns {
namespace {

// Appends RE2's escape for one code point, e.g. \x{1f130}.
void append_code_point(std::string& out, UChar32 code_point) {
  char digits[8] = {};
  const std::to_chars_result written =
      std::to_chars(std::begin(digits), std::end(digits), static_cast<unsigned>(code_point), 16);
  out += "\\x{";
  out.append(std::begin(digits), written.ptr);
  out += '}';
}

}  // namespace

std::string non_word_character_class() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet word_characters(
      icu::UnicodeString(u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]"), status);
  if (U_FAILURE(status)) {
    // The property names are constants of this file, so only a broken ICU
    // installation gets here.
    std::fputs("Unicode word-character set is a valid ICU pattern\n", stderr);
    std::abort();
  }
  std::string result = "[^";
  for (int32_t index = 0; index < word_characters.getRangeCount(); ++index) {
    const UChar32 first = word_characters.getRangeStart(index);
    const UChar32 last = word_characters.getRangeEnd(index);
    append_code_point(result, first);
    if (last != first) {
      result += '-';
      append_code_point(result, last);
    }
  }
  result += ']';
  return result;
}

}  // namespace qv_domain_types::secret_patterns
