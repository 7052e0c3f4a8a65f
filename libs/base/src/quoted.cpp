#include "qv_base/quoted.hpp"

#include <cstdio>

#include "qv_base/utf8.hpp"

namespace qv_base {
namespace {

// Controls, and the format characters that change how the text around them
// is shown (bidirectional overrides and isolates, zero-width characters, the
// soft hyphen, line and paragraph separators): written as \u{..} so that a
// quoted value cannot hide or reorder what is shown around it.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr Range kInvisible[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x61C, 0x61C},
    {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},
    {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
};

bool is_invisible(char32_t c) {
  for (const Range& range : kInvisible) {
    if (c >= range.first && c <= range.last)
      return true;
  }
  return false;
}

void append_escaped(std::string& out, char32_t c, char32_t quote) {
  // A char32_t from a caller may be a surrogate or out of range: no text
  // can hold those, so show the replacement character as for bad bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = kReplacementCharacter;
  switch (c) {
    case U'\\':
      out += "\\\\";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c == quote) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (is_invisible(c)) {
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  append_utf8(out, c);
}

template <typename Range>
std::string quoted_items(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first)
      out += ", ";
    first = false;
    out += qv_base::quoted(item);
  }
  return out + "]";
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text);
    append_escaped(out, step.code_point, U'"');
    text.remove_prefix(step.length);
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t character) {
  std::string out = "'";
  append_escaped(out, character, U'\'');
  out += '\'';
  return out;
}

std::string quoted_list(std::span<const std::string> items) {
  return quoted_items(items);
}

std::string quoted_list(std::initializer_list<std::string_view> items) {
  return quoted_items(items);
}

}  // namespace qv_base
