/*
 * Decides whether a text can be a file or directory name on every supported system. The cheap
 * tests on the last character and on each byte come first; then the part before the first dot is
 * compared, in upper case, with the reserved device names.
 */
#include "qv_activation_store/portable_component.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace qv_activation_store {
namespace {

constexpr std::string_view kForbidden = "\"*/:<>?\\|";

constexpr std::array<std::string_view, 6> kReservedNames = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
// COM and LPT take one of these after them.
constexpr std::array<std::string_view, 12> kReservedPortSuffixes = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00b9", "\u00b2", "\u00b3"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_reserved_stem(std::string_view stem) {
  const std::string upper = ascii_upper(stem);
  if (std::ranges::find(kReservedNames, upper) != kReservedNames.end())
    return true;
  for (std::string_view port : {"COM", "LPT"}) {
    if (!std::string_view(upper).starts_with(port))
      continue;
    // The whole rest must match a suffix, so "COM1" is reserved while "COM10" (rest "10") and a
    // bare "COM" (empty rest) are not.
    const std::string_view suffix = std::string_view(upper).substr(port.size());
    if (std::ranges::find(kReservedPortSuffixes, suffix) != kReservedPortSuffixes.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_portable_component(std::string_view text) {
  if (text.empty() || text.back() == ' ' || text.back() == '.')
    return false;
  // Multi-byte UTF-8 sequences never contain bytes below 0x80, so testing
  // bytes tests characters.
  const bool bad_character = std::ranges::any_of(text, [](char c) {
    // The cast matters where char is signed: the bytes of "é" would be negative there, count as
    // below 0x20 and be refused.
    return static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
  });
  if (bad_character)
    return false;
  // "con .txt" gives "con " and then "con", which is reserved; "x.CON" gives "x" and passes.
  // Without a dot the stem is the whole text.
  std::string_view stem = text.substr(0, text.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  if (stem.size() < 3)
    return true;
  return !is_reserved_stem(stem);
}

}  // namespace qv_activation_store
