#pragma once
// Small text helpers shared by the readers of unit files, property lists and
// tool output; white space is qv_base's ASCII kind.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/text.hpp"

namespace qv_core::resident::autostart::text {

// The lines of `text`, each ending at a line feed with a carriage return
// before it dropped, and trimmed of surrounding white space.
inline std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(qv_base::trim_ascii(line));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A whole signed 32-bit decimal number, with an optional leading sign.
inline std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace qv_core::resident::autostart::text
