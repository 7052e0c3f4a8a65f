/*
 * Maps levels to their upper-case names and back through one table, ignoring case when parsing.
 */
#include "qv_trace/level.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace qv_trace {
namespace {

// Entries must stay in the order of the enum's values, because level_name indexes by value while
// parse_level searches.
constexpr std::array<std::pair<Level, std::string_view>, 5> kNames = {{
    {Level::error, "ERROR"},
    {Level::warn, "WARN"},
    {Level::info, "INFO"},
    {Level::debug, "DEBUG"},
    {Level::trace, "TRACE"},
}};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: toupper is undefined for negative values other than EOF, and char may be
    // signed.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  return kNames[static_cast<std::size_t>(level)].second;
}

std::optional<Level> parse_level(std::string_view name) noexcept {
  for (const auto& [level, text] : kNames) {
    if (equal_ignoring_case(name, text))
      return level;
  }
  return std::nullopt;
}

}  // namespace qv_trace
