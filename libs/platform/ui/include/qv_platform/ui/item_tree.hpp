#pragma once
// The live item tree of a window: every item of the root component and of
// the sub-tree instances its slots hold, in tree order (depth first, a
// node's children in order, each slot's instances where the slot sits).
// Tree order is also paint order: later items are drawn above earlier ones,
// so hit testing walks the list backwards.
//
//   for (const PlacedItem& placed : place_items(root))
//     if (placed.hit(point)) ...
//
// Walking creates the instances of slots whose condition or model calls for
// them, like any other walk of the tree.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui {

// An item of a live tree: the instance whose item array holds it and its
// index there. Holding one keeps the instance alive.
struct ItemRef {
  std::shared_ptr<Component> component;
  std::uint32_t index = 0;

  [[nodiscard]] Item& item() const { return component->item(index); }
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// An item remembered without keeping its instance alive (the focused item,
// the hovered area).
class WeakItemRef {
 public:
  WeakItemRef() = default;
  explicit WeakItemRef(const ItemRef& ref)
      : component_(ref.component), identity_(ref.component.get()), index_(ref.index) {}

  // The item, or nothing once its instance is gone.
  [[nodiscard]] std::optional<ItemRef> lock() const;
  // Whether this names `ref`'s item (never once the instance is gone).
  [[nodiscard]] bool refers_to(const ItemRef& ref) const;

 private:
  std::weak_ptr<Component> component_;
  const Component* identity_ = nullptr;
  std::uint32_t index_ = 0;
};

// The part of the window that the clips around an item leave visible.
struct ClipArea {
  Length left = -std::numeric_limits<Length>::infinity();
  Length top = -std::numeric_limits<Length>::infinity();
  Length right = std::numeric_limits<Length>::infinity();
  Length bottom = std::numeric_limits<Length>::infinity();

  [[nodiscard]] bool empty() const { return !(left < right && top < bottom); }
  [[nodiscard]] bool contains(Point point) const {
    return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
  }
  [[nodiscard]] ClipArea intersected(const Rect& rect) const;
};

// An item with its place in the window.
struct PlacedItem {
  ItemRef ref;
  // The position of the parent item in the same list; kNoParent for the root.
  std::uint32_t parent = kNoParent;
  // In window coordinates.
  Rect bounds;
  // What the clips and scrollers around the item leave visible of the window.
  ClipArea clip;
  bool accessible = false;

  // Clipped away entirely: inside a clip or scroller of no area (the way a
  // component hides part of its tree).
  [[nodiscard]] bool hidden() const { return clip.empty(); }
  // Whether `point` falls on the item and its clips let it through.
  [[nodiscard]] bool hit(Point point) const;
};

// Every item of the tree under `root`, in tree order. Positions add up the
// items' x and y; the children of a scroller move by its viewport offset;
// clips (with their clip flag set) and scrollers clip their children.
[[nodiscard]] std::vector<PlacedItem> place_items(const std::shared_ptr<Component>& root);

// The position of `item` in `placed`, if it is there.
[[nodiscard]] std::optional<std::uint32_t> find_placed(const std::vector<PlacedItem>& placed,
                                                       const ItemRef& item);

// The index of `item` in `holder`'s item array, if it is one of its items.
[[nodiscard]] std::optional<std::uint32_t> item_index_of(Component& holder, const Item& item);

}  // namespace qv_platform::ui
