/*
 * Writes the items of a component tree that are not hidden as a compact JSON array, flat and in
 * the order place_items gives them, with kind and placed bounds.
 */
#include "qv_platform/ui/layout_dump.hpp"

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace qv_platform::ui {

std::string layout_dump(const std::shared_ptr<Component>& root) {
  qv_json::Value items = qv_json::Value::array();
  for (const PlacedItem& placed : place_items(root)) {
    if (placed.hidden())
      continue;
    qv_json::Value entry = qv_json::Value::object();
    entry.push("kind", item_kind_name(placed.ref.item().kind()));
    entry.push("x", static_cast<double>(placed.bounds.x));
    entry.push("y", static_cast<double>(placed.bounds.y));
    entry.push("width", static_cast<double>(placed.bounds.width));
    entry.push("height", static_cast<double>(placed.bounds.height));
    // Other items get no label key at all, so a reader must treat it as optional.
    if (placed.accessible)
      entry.push("label", placed.ref.component->accessible_state(placed.ref.index).label);
    items.push(std::move(entry));
  }
  return qv_json::to_compact(items);
}

}  // namespace qv_platform::ui
