/*
 * Checks pane marker keys and values and joins them into the "key=value" form. Values are decoded
 * one code point at a time, so the tests apply to Unicode characters rather than bytes.
 */
#include "qv_mux_core/pane_marker.hpp"

#include <algorithm>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_mux_core {
namespace {

bool is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The ranges U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Whether `value` can stand after the "=" of a name that tools split at
// white space.
bool fits_in_a_name(std::string_view value) {
  if (value.empty())
    return false;
  while (!value.empty()) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(value);
    // Validity comes first, so malformed UTF-8 is refused before its code point is considered.
    if (!step.valid || is_control(step.code_point) ||
        qv_base::is_unicode_white_space(step.code_point)) {
      return false;
    }
    value.remove_prefix(step.length);
  }
  return true;
}

}  // namespace

std::expected<void, MuxError> validate_pane_marker_key(std::string_view key) {
  // all_of holds for an empty range, so emptiness needs its own test.
  if (key.empty() || !std::ranges::all_of(key, is_key_character)) {
    return std::unexpected(MuxError::configuration_error(
        "invalid pane marker key " + qv_base::quoted(key) + ": expected [A-Za-z0-9_]+"));
  }
  return {};
}

std::expected<std::string, MuxError> pane_marker_name(std::string_view key,
                                                      std::string_view value) {
  QV_TRY(validate_pane_marker_key(key));
  if (!fits_in_a_name(value)) {
    return std::unexpected(MuxError::configuration_error(
        "pane marker value " + qv_base::quoted(value) +
        " cannot be kept in a pane name: it must be non-empty and contain no whitespace or "
        "control characters"));
  }
  // A value may contain "=", but a key cannot, so the first "=" always ends the key: "k" and "a=b"
  // give "k=a=b".
  return std::string(key) + "=" + std::string(value);
}

}  // namespace qv_mux_core
