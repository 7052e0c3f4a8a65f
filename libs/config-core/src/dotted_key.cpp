/*
 * Compares dotted keys by whole segments: "a.b" covers "a.b" and "a.b.c", but not "a.bc".
 */
#include "config_core/dotted_key.hpp"

namespace config_core {

bool covers(std::string_view outer, std::string_view inner) noexcept {
  if (!inner.starts_with(outer))
    return false;
  return inner.size() == outer.size() || inner[outer.size()] == '.';
}

bool overlaps(std::string_view a, std::string_view b) noexcept {
  return covers(a, b) || covers(b, a);
}

}  // namespace config_core
