// Item arrays and item trees laid out from one nested declaration.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "qv_platform/ui/component.hpp"

namespace {

using namespace qv_platform::ui;

// A reusable piece whose items are listed in its holder's array.
struct Caption {
  SimpleTextItem text;
};

// The tree covers the cases of the layout: a nested chain, siblings, an item inside a holder
// struct, a slot between items and leaves.
class ShapedCard final : public Component {
 public:
  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&ShapedCard::window>({
        node<&ShapedCard::fade>({
            accessible_node<&ShapedCard::face>({
                accessible_node<&ShapedCard::caption, &Caption::text>(),
                slot_node(0),
                node<&ShapedCard::touch>(),
            }),
        }),
        node<&ShapedCard::sink>(),
    }));
    return kShape;
  }

  WindowItem window;
  OpacityItem fade;
  BorderedRectangleItem face;
  Caption caption;
  TouchAreaItem touch;
  FocusScopeItem sink;
};

TEST(ComponentShape, ChildrenAreContiguousBlocksLaidOutDepthFirst) {
  const auto card = std::make_shared<ShapedCard>();
  const ComponentShape& shape = card->shape();

  // The window is node 0 and its children fill 1 and 2. The face alone fills 3, and its three
  // children fill 4 to 6. A node without children carries the index where the next block would
  // begin, here 7 for each. The slot takes a tree position but no item index, so touch is node 6
  // and item 5.
  const std::vector<ItemTreeNode> expected = {
      ItemNode{.accessible = false, .child_count = 2, .first_child = 1, .item_index = 0},
      ItemNode{.child_count = 1, .first_child = 3, .parent = 0, .item_index = 1},
      ItemNode{.child_count = 0, .first_child = 7, .parent = 0, .item_index = 2},
      ItemNode{
          .accessible = true, .child_count = 3, .first_child = 4, .parent = 1, .item_index = 3},
      ItemNode{
          .accessible = true, .child_count = 0, .first_child = 7, .parent = 3, .item_index = 4},
      DynamicNode{.slot = 0, .parent = 3},
      ItemNode{.child_count = 0, .first_child = 7, .parent = 3, .item_index = 5},
  };
  EXPECT_EQ(shape.tree, expected);

  // Items follow the tree's block order and not the nesting of the declaration: sink is the
  // window's second child, so it comes before face.
  const std::vector<std::pair<ItemKind, const Item*>> items = {
      {ItemKind::window, &card->window},
      {ItemKind::opacity, &card->fade},
      {ItemKind::focus_scope, &card->sink},
      {ItemKind::bordered_rectangle, &card->face},
      {ItemKind::simple_text, &card->caption.text},
      {ItemKind::touch_area, &card->touch},
  };
  ASSERT_EQ(shape.items.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(shape.items[i].kind, items[i].first) << i;
    EXPECT_EQ(&card->item(i), items[i].second) << i;
  }
  // There are six items, so 6 is the first index out of range.
  EXPECT_THROW(static_cast<void>(card->item(6)), std::out_of_range);
}

TEST(ComponentShape, IsBuiltOnceAndSharedByInstances) {
  const auto first = std::make_shared<ShapedCard>();
  const auto second = std::make_shared<ShapedCard>();
  EXPECT_EQ(&first->shape(), &second->shape());
  // The shared shape holds no instance addresses: index 3 asked of the second card gives the
  // second card's own face.
  EXPECT_EQ(&second->item(3), &second->face);
}

TEST(ComponentShape, SlotsMustBeNumberedInTreeOrder) {
  // Blocks are laid out parent first: the window's children take nodes 1 and 2, and the child of
  // fade takes node 3. The slot right under the window is therefore met first, although it is
  // written last.
  EXPECT_THROW(static_cast<void>(ComponentShape::build(node<&ShapedCard::window>(
                   {node<&ShapedCard::fade>({slot_node(0)}), slot_node(1)}))),
               std::logic_error)
      << "the block of the window's children comes first, so its slot is slot 0";
  EXPECT_NO_THROW(static_cast<void>(ComponentShape::build(
      node<&ShapedCard::window>({node<&ShapedCard::fade>({slot_node(1)}), slot_node(0)}))));
  // The root has to be an item, so a slot cannot stand there.
  EXPECT_THROW(static_cast<void>(ComponentShape::build(slot_node(0))), std::logic_error);
}

TEST(Items, CastChecksTheKind) {
  ShapedCard card;
  EXPECT_EQ(item_cast<OpacityItem>(card.fade), &card.fade);
  // The cast goes by exact kind, so a bordered rectangle does not pass as a plain one and the
  // answer is null.
  EXPECT_EQ(item_cast<RectangleItem>(card.face), nullptr);
  EXPECT_EQ(item_kind_name(card.face.kind()), "bordered rectangle");
}

}  // namespace
