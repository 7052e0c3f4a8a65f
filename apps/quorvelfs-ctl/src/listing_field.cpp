#include "quorvelfs_ctl/listing_field.hpp"

#include <algorithm>
#include <array>

namespace quorvelfs_ctl {
namespace {

constexpr std::string_view kNone = "-";

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

// Whether the name would be misread as it is: split a line or a column,
// or be taken for the mark of no name or for a quoted name.
bool needs_quotes(std::string_view name) {
  return name.empty() || name == kNone || name.front() == '"' ||
         std::ranges::any_of(name,
                             [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

void append_escaped(std::string& out, char c) {
  constexpr std::array<std::pair<char, std::string_view>, 5> kEscapes{
      {{'"', "\\\""}, {'\\', "\\\\"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}}};
  for (const auto& [plain, escaped] : kEscapes) {
    if (c == plain) {
      out += escaped;
      return;
    }
  }
  const auto byte = static_cast<unsigned char>(c);
  if (!is_control(byte)) {
    out += c;
    return;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

}  // namespace

std::string name_field(std::optional<std::string_view> name) {
  if (!name)
    return std::string(kNone);
  if (!needs_quotes(*name))
    return std::string(*name);
  std::string out = "\"";
  for (const char c : *name)
    append_escaped(out, c);
  out += '"';
  return out;
}

}  // namespace quorvelfs_ctl
