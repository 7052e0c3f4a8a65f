/*
 * Trims, lowercases and splits text. The trimming and splitting functions return views into the
 * caller's text, which must outlive them; only to_ascii_lower makes a copy.
 */
#include "qv_base/text.hpp"

#include "qv_base/utf8.hpp"

namespace qv_base {

std::string_view trim_ascii(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_white_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view trim_unicode_start(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text);
    // An invalid byte counts as content and stops the trimming.
    if (!step.valid || !is_unicode_white_space(step.code_point))
      break;
    text.remove_prefix(step.length);
  }
  return text;
}

std::string_view trim_unicode_end(std::string_view text) noexcept {
  // White space may be several bytes long, so the end is found walking
  // forwards: each step either is white space or moves the end past itself.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_step(text.substr(at));
    at += step.length;
    // For "a b " the end moves to 1, then 3, and the last space leaves it at 3; text of white
    // space alone ends at 0.
    if (!step.valid || !is_unicode_white_space(step.code_point))
      end = at;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) noexcept {
  return trim_unicode_end(trim_unicode_start(text));
}

std::string to_ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    c = ascii_lower(c);
  return lowered;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a '\r' right before '\n' belongs to the line ending; one at the end of an unterminated
    // last line is kept.
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    // Text ending in '\n' leaves nothing to loop over, so "a\n\nb\n" gives "a", "" and "b" with no
    // extra empty line.
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace qv_base
