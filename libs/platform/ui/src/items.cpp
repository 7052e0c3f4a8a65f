/*
 * Maps an item kind to its readable name by table position, so the table must follow the
 * enumerators' order; a value beyond it throws std::out_of_range.
 */
#include "qv_platform/ui/items.hpp"

#include <array>

namespace qv_platform::ui {

std::string_view item_kind_name(ItemKind kind) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "window",    "rectangle",  "bordered rectangle", "clip", "opacity",    "simple text",
      "rich text", "text input", "scroller",           "path", "touch area", "focus scope",
      "empty",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

}  // namespace qv_platform::ui
