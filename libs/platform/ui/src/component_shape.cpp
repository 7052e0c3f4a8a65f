/*
 * Flattens a nested declaration into one array of nodes plus an array of items. The root goes in
 * first, then each item's children are placed as one contiguous block before their own children
 * follow. Nodes refer to each other by index into the tree. Declarations that break the rules
 * throw std::logic_error.
 */
#include "qv_platform/ui/component_shape.hpp"

#include <stdexcept>
#include <string>

namespace qv_platform::ui {

namespace {

ItemTreeNode node_for(const NodeDecl& decl, std::uint32_t parent, ComponentShape& shape) {
  if (const auto* slot = std::get_if<std::uint32_t>(&decl.what)) {
    if (!decl.children.empty())
      throw std::logic_error("slot " + std::to_string(*slot) + " is declared with children");
    return DynamicNode{*slot, parent};
  }
  // The item count before the push is the index the new entry gets, so the node must be made
  // first.
  ItemNode node{.accessible = decl.accessible,
                .parent = parent,
                .item_index = static_cast<std::uint32_t>(shape.items.size())};
  shape.items.push_back(std::get<ItemArrayEntry>(decl.what));
  return node;
}

// Appends the block of `decl`'s children, then lays out each child's block.
void place_children(const NodeDecl& decl, std::uint32_t index, ComponentShape& shape) {
  if (!std::holds_alternative<ItemNode>(shape.tree[index]))
    return;
  const auto first = static_cast<std::uint32_t>(shape.tree.size());
  for (const NodeDecl& child : decl.children)
    shape.tree.push_back(node_for(child, index, shape));
  // Looked up only now, because the push_backs above may reallocate the tree and would leave an
  // earlier reference dangling.
  auto& node = std::get<ItemNode>(shape.tree[index]);
  node.first_child = first;
  node.child_count = static_cast<std::uint32_t>(decl.children.size());
  for (std::uint32_t k = 0; k < decl.children.size(); ++k)
    place_children(decl.children[k], first + k, shape);
}

}  // namespace

ComponentShape ComponentShape::build(const NodeDecl& root) {
  if (!std::holds_alternative<ItemArrayEntry>(root.what))
    throw std::logic_error("the root of a component tree must be an item, not a slot");
  ComponentShape shape;
  shape.tree.push_back(node_for(root, kNoParent, shape));
  place_children(root, 0, shape);

  // Slots must be numbered 0, 1, 2 and so on in tree order, which is not the order of nested
  // reading: if the root has an item A and then a slot, and A holds another slot, the tree is
  // root, A, root's slot, A's slot, so the root's slot is 0 and A's is 1.
  std::uint32_t next_slot = 0;
  for (const ItemTreeNode& node : shape.tree) {
    if (const auto* dynamic = std::get_if<DynamicNode>(&node)) {
      if (dynamic->slot != next_slot)
        throw std::logic_error("slot " + std::to_string(dynamic->slot) +
                               " comes where tree order puts slot " + std::to_string(next_slot));
      ++next_slot;
    }
  }
  return shape;
}

}  // namespace qv_platform::ui
