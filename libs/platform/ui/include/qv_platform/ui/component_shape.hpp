#pragma once
// The static description of a component: its item array and its item tree,
// declared once as one nested tree and shared by all its instances.
//
//   const ComponentShape& Chip::shape() const {
//     static const ComponentShape kShape = ComponentShape::build(
//         accessible_node<&Chip::background>({
//             node<&Chip::touch>(),
//             node<&Chip::holder>({slot_node(0)}),
//             accessible_node<&Chip::label>(),
//             node<&Chip::icon, &Icon::path>(),   // an item inside a member record
//         }));
//     return kShape;
//   }
//
// Tree order: a node's children form one contiguous block, and the blocks
// are laid out depth first, each node's block appended when the node is
// reached. The item array lists the items in tree order; slots (the places
// of conditional and repeated sub-trees) take tree positions but no array
// entries, and are numbered 0, 1, ... in tree order (build() checks it).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv_platform/ui/items.hpp"

namespace qv_platform::ui {

class Component;

// One entry of an item array: the item's kind and how to reach it inside an
// instance of the component.
struct ItemArrayEntry {
  ItemKind kind;
  Item& (*access)(Component& instance);
};

inline constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// A node of the item tree that holds an item.
struct ItemNode {
  bool accessible = false;
  std::uint32_t child_count = 0;
  std::uint32_t first_child = 0;
  std::uint32_t parent = kNoParent;
  std::uint32_t item_index = 0;
  friend bool operator==(const ItemNode&, const ItemNode&) = default;
};

// A node where the instances of a slot go.
struct DynamicNode {
  std::uint32_t slot = 0;
  std::uint32_t parent = kNoParent;
  friend bool operator==(const DynamicNode&, const DynamicNode&) = default;
};

using ItemTreeNode = std::variant<ItemNode, DynamicNode>;

// One node of a tree declaration; made by node(), accessible_node() and
// slot_node().
struct NodeDecl {
  std::variant<ItemArrayEntry, std::uint32_t> what;  // an item, or a slot number
  bool accessible = false;
  std::vector<NodeDecl> children;
};

struct ComponentShape {
  std::vector<ItemArrayEntry> items;
  std::vector<ItemTreeNode> tree;

  // Lays the declared tree out. A root that is a slot, a slot with children
  // or slots not numbered 0, 1, ... in tree order are programming errors,
  // thrown as std::logic_error.
  [[nodiscard]] static ComponentShape build(const NodeDecl& root);
};

namespace detail {

template <class T>
struct MemberPointer;
template <class Owner, class Member>
struct MemberPointer<Member Owner::*> {
  using owner = Owner;
};

template <auto First, auto... Rest, class Object>
constexpr auto& follow_members(Object& object) {
  auto& next = object.*First;
  if constexpr (sizeof...(Rest) == 0)
    return next;
  else
    return follow_members<Rest...>(next);
}

// An item reached from a component through a path of members.
template <auto First, auto... Rest>
struct MemberPath {
  using Owner = typename MemberPointer<decltype(First)>::owner;
  using Target =
      std::remove_cvref_t<decltype(follow_members<First, Rest...>(std::declval<Owner&>()))>;

  static Item& access(Component& instance) {
    return follow_members<First, Rest...>(static_cast<Owner&>(instance));
  }
};

template <auto... Path>
ItemArrayEntry item_entry() {
  static_assert(sizeof...(Path) > 0, "an item node names the member path of its item");
  using Resolved = MemberPath<Path...>;
  static_assert(std::is_base_of_v<Component, typename Resolved::Owner>,
                "the first member of an item path belongs to the component");
  static_assert(std::is_base_of_v<Item, typename Resolved::Target>,
                "the member path ends at an item");
  return {Resolved::Target::kKind, &Resolved::access};
}

}  // namespace detail

// An item that accessibility does not expose, reached through the member
// path `Path` (first member of the component, then members inside it).
template <auto... Path>
[[nodiscard]] NodeDecl node(std::vector<NodeDecl> children = {}) {
  return {detail::item_entry<Path...>(), false, std::move(children)};
}

// An item that accessibility exposes.
template <auto... Path>
[[nodiscard]] NodeDecl accessible_node(std::vector<NodeDecl> children = {}) {
  return {detail::item_entry<Path...>(), true, std::move(children)};
}

// The place of slot `slot`.
[[nodiscard]] inline NodeDecl slot_node(std::uint32_t slot) {
  return {slot, false, {}};
}

}  // namespace qv_platform::ui
