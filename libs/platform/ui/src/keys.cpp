/*
 * Tells typed text from other key text, one code point at a time: empty text, control characters
 * except newline, and U+F700 to U+F8FF anywhere answer false.
 */
#include "qv_platform/ui/keys.hpp"

#include "qv_base/utf8.hpp"

namespace qv_platform::ui {

bool is_typed_text(std::string_view text) {
  if (text.empty())
    return false;
  while (!text.empty()) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text);
    const char32_t c = step.code_point;
    const bool control = (c < 0x20 && c != U'\n') || c == 0x7F;
    const bool special_key = c >= 0xF700 && c <= 0xF8FF;
    if (control || special_key)
      return false;
    text.remove_prefix(step.length);
  }
  return true;
}

}  // namespace qv_platform::ui
