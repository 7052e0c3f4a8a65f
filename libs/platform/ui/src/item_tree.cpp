/*
 * Flattens a tree of components into a list of items with absolute bounds and clips, and provides
 * the references and lookups that work on such items. Placer walks depth first, handing each child
 * its parent's position, origin and clip, so a parent comes before its children in the list. The
 * list is a snapshot: later changes to properties or instances show only after place_items runs
 * again.
 */
#include "qv_platform/ui/item_tree.hpp"

#include <algorithm>
#include <variant>

#include "qv_trace/trace.hpp"

namespace qv_platform::ui {

namespace {

constexpr const char* kTarget = "qv_platform::ui";

// Where the children of an item go: their origin and their clip.
struct ChildFrame {
  std::uint32_t parent = kNoParent;
  Point origin{};
  ClipArea clip{};
};

class Placer {
 public:
  explicit Placer(std::vector<PlacedItem>& out) : out_(out) {}

  void place(const std::shared_ptr<Component>& component, std::uint32_t node_index,
             const ChildFrame& frame) {
    const ComponentShape& shape = component->shape();
    const ItemTreeNode& node = shape.tree.at(node_index);
    if (const auto* dynamic = std::get_if<DynamicNode>(&node)) {
      // A dynamic node adds no entry of its own; its instances get the same frame and so become
      // children of the enclosing item.
      place_slot(component, dynamic->slot, frame);
      return;
    }
    const auto& item_node = std::get<ItemNode>(node);
    // The reference shares ownership of the component, so a placed list keeps its components
    // alive.
    ItemRef ref{component, item_node.item_index};
    Item& item = ref.item();
    const Rect bounds{frame.origin.x + item.x.get(), frame.origin.y + item.y.get(),
                      item.width.get(), item.height.get()};
    // Taken before the push, this is the index the item is about to get, which its children store
    // as their parent.
    const auto position = static_cast<std::uint32_t>(out_.size());
    out_.push_back({std::move(ref), frame.parent, bounds, frame.clip, item_node.accessible});

    const ChildFrame inner = children_frame(item, position, bounds, frame.clip);
    for (std::uint32_t k = 0; k < item_node.child_count; ++k)
      place(component, item_node.first_child + k, inner);
  }

 private:
  // Only the children are affected; the item itself keeps the outer clip. A scroller always clips,
  // a ClipItem only while its clip property is set. The viewport offset is added to the origin: a
  // scroller at y 100 with viewport_y -40 puts a child with y 50 at 110.
  static ChildFrame children_frame(Item& item, std::uint32_t position, const Rect& bounds,
                                   const ClipArea& clip) {
    ChildFrame inner{position, {bounds.x, bounds.y}, clip};
    if (auto* clipper = item_cast<ClipItem>(item)) {
      if (clipper->clip.get())
        inner.clip = clip.intersected(bounds);
    } else if (auto* scroller = item_cast<ScrollerItem>(item)) {
      inner.clip = clip.intersected(bounds);
      inner.origin.x += scroller->viewport_x.get();
      inner.origin.y += scroller->viewport_y.get();
    }
    return inner;
  }

  void place_slot(const std::shared_ptr<Component>& component, std::uint32_t slot,
                  const ChildFrame& frame) {
    const auto range = component->subtree_range(slot);
    // A slot that cannot be walked is logged and left out, and the rest of the tree is still
    // placed.
    if (!range) {
      QV_WARN(kTarget, "a slot of the item tree cannot be walked",
              {"error", range.error().message});
      return;
    }
    for (std::size_t i = range->begin; i < range->end; ++i) {
      const auto instance = component->subtree(slot, i);
      // An instance that is missing or failed is skipped; the others are placed from their root
      // node, index 0.
      if (instance && *instance)
        place(*instance, 0, frame);
    }
  }

  std::vector<PlacedItem>& out_;
};

}  // namespace

std::optional<ItemRef> WeakItemRef::lock() const {
  std::shared_ptr<Component> component = component_.lock();
  if (!component)
    return std::nullopt;
  return ItemRef{std::move(component), index_};
}

// Compares addresses without locking. The expiry check is needed because a new component may be
// given the address of a destroyed one.
bool WeakItemRef::refers_to(const ItemRef& ref) const {
  return ref.component.get() == identity_ && ref.index == index_ && !component_.expired();
}

// Areas that do not overlap give crossed edges: a clip from 0 to 50 and a rect from 60 to 70 yield
// left 60 and right 50.
ClipArea ClipArea::intersected(const Rect& rect) const {
  return {std::max(left, rect.x), std::max(top, rect.y), std::min(right, rect.x + rect.width),
          std::min(bottom, rect.y + rect.height)};
}

bool PlacedItem::hit(Point point) const {
  // The left and top edges count as inside, the right and bottom do not, so of two items meeting
  // at x = 10 only the second is hit there.
  return point.x >= bounds.x && point.x < bounds.x + bounds.width && point.y >= bounds.y &&
         point.y < bounds.y + bounds.height && clip.contains(point);
}

// A null root gives an empty list.
std::vector<PlacedItem> place_items(const std::shared_ptr<Component>& root) {
  std::vector<PlacedItem> placed;
  if (root)
    Placer(placed).place(root, 0, {});
  return placed;
}

std::optional<std::uint32_t> find_placed(const std::vector<PlacedItem>& placed,
                                         const ItemRef& item) {
  const auto found = std::ranges::find(placed, item, &PlacedItem::ref);
  if (found == placed.end())
    return std::nullopt;
  return static_cast<std::uint32_t>(found - placed.begin());
}

// Matches by address, not by value, and looks only at the holder's own items, not at those of
// components in its slots.
std::optional<std::uint32_t> item_index_of(Component& holder, const Item& item) {
  const std::vector<ItemArrayEntry>& entries = holder.shape().items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (&entries[i].access(holder) == &item)
      return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

}  // namespace qv_platform::ui
