// The element structure of every component of the launcher window: each
// item array (kind, parent, accessible flag) in order, where the slots sit
// among the items, which components share one array, and the errors of the
// requests the window never makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "qv_background/launcher_window/root_component.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_platform::ui::Component;
using qv_platform::ui::ComponentShape;
using qv_platform::ui::DynamicNode;
using qv_platform::ui::ItemKind;
using qv_platform::ui::ItemNode;
using qv_platform::ui::UiError;
using K = ItemKind;

// One entry of an item array as the tables give it; parent -1 for the root.
struct Entry {
  // Taken from the shape's item list, not from the tree node, so a tree node that points at the
  // wrong item shows up as a wrong kind.
  ItemKind kind;
  // An index into the same item array, not a position in the shape's tree; the two differ as soon
  // as a slot sits in the tree, because slots take up tree positions but no item index.
  int parent;
  // Defaults to false so that the tables spell out only the accessible items.
  bool accessible = false;
  // Compares kind, parent and accessible flag together; the vector comparisons in the tests rest
  // on it, so a field added here is checked in every table at once.
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Lets gtest print a mismatching table readably. The entry {K::text_input, 13, true} comes out as
// the kind's name followed by ", parent 13, accessible}".
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << '{' << qv_platform::ui::item_kind_name(entry.kind) << ", parent " << entry.parent
             << (entry.accessible ? ", accessible}" : "}");
}

// Rebuilds the item array from a component's shape by walking the tree and writing each item node
// into the place its item_index names. The result is therefore in item order whatever the order of
// the tree, and can be compared directly with a table.
std::vector<Entry> entries_of(const ComponentShape& shape) {
  // Parent -2 marks a place no tree node has filled. The tables use only -1 and upwards, so an
  // item that the tree never mentions cannot match its expected entry.
  std::vector<Entry> entries(shape.items.size(), Entry{K::empty, -2});
  for (const auto& node : shape.tree) {
    const auto* item = std::get_if<ItemNode>(&node);
    // Slots have no item index and so no entry; where they sit is checked separately, through
    // children_of.
    if (item == nullptr)
      continue;
    // Stays -1 for the root, the node whose parent is kNoParent.
    int parent = -1;
    // A node names its parent by tree position, so this looks the parent up in the tree and takes
    // its item index. std::get throws if that position holds a slot: only an item may be a parent.
    if (item->parent != qv_platform::ui::kNoParent)
      parent = static_cast<int>(std::get<ItemNode>(shape.tree[item->parent]).item_index);
    // The kind comes from the item list and the other two values from the tree, so the entry also
    // checks that the two sides agree on the index.
    entries[item->item_index] = {shape.items[item->item_index].kind, parent, item->accessible};
  }
  return entries;
}

// The children of item `item_index` in tree order: "item N" or "slot N".
std::vector<std::string> children_of(const ComponentShape& shape, std::uint32_t item_index) {
  // Item indexes are not tree positions, so the node has to be searched for rather than indexed.
  for (const auto& node : shape.tree) {
    const auto* item = std::get_if<ItemNode>(&node);
    if (item == nullptr || item->item_index != item_index)
      continue;
    std::vector<std::string> children;
    // The children of a node lie side by side in the tree, from first_child on, with items and
    // slots mixed. That run is what gives the order of slots among items, which the item arrays
    // cannot show. A leaf has a child_count of zero and gives an empty list.
    for (std::uint32_t k = 0; k < item->child_count; ++k) {
      const auto& child = shape.tree[item->first_child + k];
      // A slot is named by its own slot number and an item by its item index, so the two
      // numberings stay apart: "slot 0" and "item 0" are different things.
      if (const auto* dynamic = std::get_if<DynamicNode>(&child))
        children.push_back("slot " + std::to_string(dynamic->slot));
      else
        children.push_back("item " + std::to_string(std::get<ItemNode>(child).item_index));
    }
    return children;
  }
  // An unknown index gives a one-element list that no expected list contains, so the comparison
  // fails with a message instead of passing as a childless item.
  return {"no item " + std::to_string(item_index)};
}

// The position in the list is the item index, and the trailing numbers mark every tenth one.
// Siblings are numbered together before their descendants: item 5 has children 6 to 9, and only
// then comes item 10, a child of 7. Inserting an entry shifts every later index, so the parents
// below it and the indexes used in the slot test must be moved too.
const std::vector<Entry> kRootArray = {
    {K::window, -1},
    {K::opacity, 0},
    {K::focus_scope, 0},
    {K::bordered_rectangle, 1},
    {K::clip, 3},
    {K::focus_scope, 4},
    {K::touch_area, 5},
    {K::opacity, 5},
    {K::empty, 5},
    {K::clip, 5},
    {K::empty, 7},  // 10
    {K::scroller, 10},
    {K::clip, 10},
    {K::empty, 11},
    {K::text_input, 13, true},
    {K::rich_text, 12, true},
    {K::rectangle, 8},
    {K::bordered_rectangle, 8},
    {K::empty, 8},
    {K::empty, 8},
    {K::bordered_rectangle, 8, true},  // 20
    {K::bordered_rectangle, 8, true},
    {K::empty, 8},
    {K::bordered_rectangle, 8, true},
    {K::bordered_rectangle, 17, true},
    {K::bordered_rectangle, 17, true},
    {K::touch_area, 24},
    {K::focus_scope, 24},
    {K::clip, 24},
    {K::simple_text, 24, true},
    {K::bordered_rectangle, 28},  // 30
    {K::touch_area, 25},
    {K::focus_scope, 25},
    {K::clip, 25},
    {K::simple_text, 25, true},
    {K::bordered_rectangle, 33},
    {K::touch_area, 20},
    {K::focus_scope, 20},
    {K::clip, 20},
    {K::path, 20},
    {K::bordered_rectangle, 38},  // 40
    {K::touch_area, 21},
    {K::path, 21},
    {K::touch_area, 23},
    {K::focus_scope, 23},
    {K::clip, 23},
    {K::path, 23},
    {K::bordered_rectangle, 45},
    {K::empty, 9},
    {K::rectangle, 48},
    {K::focus_scope, 48},  // 50
};

// Items 1 to 5 are the chip's direct children; the last two hang one level deeper, the bordered
// rectangle under the clip (3) and the path under the empty item (5).
const std::vector<Entry> kToolbarChipArray = {
    {K::bordered_rectangle, -1, true}, {K::touch_area, 0}, {K::focus_scope, 0},        {K::clip, 0},
    {K::rich_text, 0, true},           {K::empty, 0},      {K::bordered_rectangle, 3}, {K::path, 5},
};
const std::vector<Entry> kSmallIconButtonArray = {
    {K::empty, -1},
    {K::bordered_rectangle, 0, true},
    {K::touch_area, 1},
    {K::focus_scope, 1},
    {K::clip, 1},
    {K::path, 1},
    {K::bordered_rectangle, 4},
};
// Differs from the small icon button's array only at item 5, which is an accessible text here and
// a path there.
const std::vector<Entry> kTextButtonArray = {
    {K::empty, -1},
    {K::bordered_rectangle, 0, true},
    {K::touch_area, 1},
    {K::focus_scope, 1},
    {K::clip, 1},
    {K::simple_text, 1, true},
    {K::bordered_rectangle, 4},
};
// Items 6 to 11 repeat items 1 to 6 of the text button's array with the indexes moved up by five,
// hung under item 4: the inner rectangle's parent, 4 there, is 9 here.
const std::vector<Entry> kStatusChipArray = {
    {K::bordered_rectangle, -1},
    {K::empty, 0},
    {K::simple_text, 0, true},
    {K::rich_text, 0, true},
    {K::empty, 0},
    {K::path, 1},
    {K::bordered_rectangle, 4, true},
    {K::touch_area, 6},
    {K::focus_scope, 6},
    {K::clip, 6},
    {K::simple_text, 6, true},
    {K::bordered_rectangle, 9},
};

// One component and its table. It holds a factory, not an instance, so each component is built
// only when its case is reached.
struct ArrayCase {
  const char* name;
  std::function<std::shared_ptr<Component>()> make;
  std::vector<Entry> expected;
};

// Gives a factory for a sub-tree component, whose constructor takes a root link first and then any
// row link. The arguments are captured by copy, so the factory can outlive them. The root
// component takes no link, which is why its case has a lambda of its own.
template <class C, class... Args>
std::function<std::shared_ptr<Component>()> maker(Args... args) {
  return [=] { return std::make_shared<C>(RootLink(), args...); };
}

// Default links, bound to no row: these tests ask for structure only, never for row data.
const PanelRowLink kNoRow;
const ArtifactRowLink kNoArtifact;

std::vector<ArrayCase> array_cases() {
  return {
      {"InnerLauncherWindow", [] { return std::make_shared<InnerLauncherWindow>(); }, kRootArray},
      {"InnerComponent_toolbarchip_182", maker<InnerComponent_toolbarchip_182>(),
       kToolbarChipArray},
      {"InnerComponent_toolbarchip_184", maker<InnerComponent_toolbarchip_184>(),
       kToolbarChipArray},
      {"InnerComponent_toolbarchip_186", maker<InnerComponent_toolbarchip_186>(),
       kToolbarChipArray},
      {"InnerComponent_toolbarchip_188", maker<InnerComponent_toolbarchip_188>(),
       kToolbarChipArray},
      {"InnerComponent_empty_44",
       maker<InnerComponent_empty_44>(kNoRow),
       {{K::empty, -1}, {K::rich_text, 0, true}, {K::rich_text, 0, true}, {K::rich_text, 0, true}}},
      {"InnerComponent_panelrowitem_218",
       maker<InnerComponent_panelrowitem_218>(kNoRow),
       {{K::bordered_rectangle, -1, true}, {K::touch_area, 0}}},
      {"InnerComponent_rectangle_41", maker<InnerComponent_rectangle_41>(), {{K::rectangle, -1}}},
      {"InnerComponent_rectangle_45",
       maker<InnerComponent_rectangle_45>(kNoRow),
       {{K::empty, -1}, {K::bordered_rectangle, 0}, {K::clip, 1}, {K::path, 2}}},
      {"InnerComponent_rectangle_50", maker<InnerComponent_rectangle_50>(kNoRow),
       kSmallIconButtonArray},
      {"InnerComponent_rectangle_59", maker<InnerComponent_rectangle_59>(kNoRow),
       kSmallIconButtonArray},
      {"InnerComponent_rectangle_139", maker<InnerComponent_rectangle_139>(kNoArtifact),
       kSmallIconButtonArray},
      {"InnerComponent_rectangle_208", maker<InnerComponent_rectangle_208>(),
       kSmallIconButtonArray},
      {"InnerComponent_rectangle_67",
       maker<InnerComponent_rectangle_67>(kNoRow),
       {{K::empty, -1}, {K::opacity, 0}, {K::bordered_rectangle, 1}, {K::bordered_rectangle, 2}}},
      {"InnerComponent_rectangle_72",
       maker<InnerComponent_rectangle_72>(),
       {{K::empty, -1}, {K::path, 0}}},
      {"InnerComponent_rectangle_91",
       maker<InnerComponent_rectangle_91>(qv_platform::ui::RowLink<AutocompleteRow>()),
       {{K::bordered_rectangle, -1, true},
        {K::touch_area, 0},
        {K::empty, 0},
        {K::rich_text, 0, true},
        {K::rich_text, 0, true},
        {K::simple_text, 0, true},
        {K::path, 2}}},
      {"InnerComponent_mentionchipitem_102",
       maker<InnerComponent_mentionchipitem_102>(qv_platform::ui::RowLink<MentionChip>()),
       {{K::bordered_rectangle, -1, true},
        {K::empty, 0},
        {K::simple_text, 0, true},
        {K::empty, 0},
        {K::path, 1},
        {K::bordered_rectangle, 3, true},
        {K::touch_area, 5},
        {K::focus_scope, 5},
        {K::clip, 5},
        {K::path, 5},
        {K::bordered_rectangle, 8}}},
      {"InnerComponent_rectangle_107", maker<InnerComponent_rectangle_107>(), kStatusChipArray},
      {"InnerComponent_rectangle_121", maker<InnerComponent_rectangle_121>(), kStatusChipArray},
      {"InnerComponent_rectangle_136",
       maker<InnerComponent_rectangle_136>(kNoArtifact),
       {{K::bordered_rectangle, -1}, {K::simple_text, 0, true}}},
      {"InnerComponent_rectangle_151",
       maker<InnerComponent_rectangle_151>(),
       {{K::empty, -1},
        {K::bordered_rectangle, 0, true},
        {K::empty, 1},
        {K::rich_text, 1, true},
        {K::bordered_rectangle, 2}}},
      {"InnerComponent_rectangle_157", maker<InnerComponent_rectangle_157>(), kTextButtonArray},
      {"InnerComponent_rectangle_165", maker<InnerComponent_rectangle_165>(), kTextButtonArray},
      {"InnerComponent_empty_90", maker<InnerComponent_empty_90>(), {{K::empty, -1}}},
      {"InnerComponent_empty_101",
       maker<InnerComponent_empty_101>(),
       {{K::empty, -1}, {K::empty, 0}}},
      {"InnerComponent_empty_106", maker<InnerComponent_empty_106>(), {{K::empty, -1}}},
      {"InnerComponent_empty_135",
       maker<InnerComponent_empty_135>(),
       {{K::empty, -1}, {K::empty, 0}}},
      {"InnerComponent_empty_207",
       maker<InnerComponent_empty_207>(),
       {{K::empty, -1}, {K::simple_text, 0, true}}},
      {"InnerComponent_empty_220",
       maker<InnerComponent_empty_220>(),
       {{K::empty, -1}, {K::rich_text, 0, true}}},
  };
}

TEST(LauncherItemArrays, EveryComponentHasItsTable) {
  const std::vector<ArrayCase> cases = array_cases();
  // The count is kept by hand, so a case dropped from the list is noticed; adding a component
  // means adding its case and raising this number.
  EXPECT_EQ(cases.size(), 29u) << "the root and its 28 sub-trees";
  for (const ArrayCase& c : cases) {
    const std::shared_ptr<Component> component = c.make();
    EXPECT_EQ(entries_of(component->shape()), c.expected) << c.name;
  }
}

// Compares addresses, not contents: shape() returns a reference, and the members of a group must
// hand out the very same object. Two equal copies would pass the table test above but fail here.
TEST(LauncherItemArrays, ComponentsOfOneStructureShareOneArray) {
  // The double call is deliberate: maker() returns the factory and the second pair of parentheses
  // builds the component.
  const std::vector<std::vector<std::shared_ptr<Component>>> groups = {
      {maker<InnerComponent_toolbarchip_182>()(), maker<InnerComponent_toolbarchip_188>()()},
      {maker<InnerComponent_rectangle_50>(kNoRow)(), maker<InnerComponent_rectangle_59>(kNoRow)(),
       maker<InnerComponent_rectangle_139>(kNoArtifact)(), maker<InnerComponent_rectangle_208>()()},
      {maker<InnerComponent_rectangle_157>()(), maker<InnerComponent_rectangle_165>()()},
      {maker<InnerComponent_rectangle_107>()(), maker<InnerComponent_rectangle_121>()()},
  };
  for (const auto& group : groups) {
    for (const auto& member : group)
      EXPECT_EQ(&member->shape(), &group.front()->shape());
  }
}

// The item arrays leave slots out, so a slot that moved among its siblings would not change them.
// This test pins the mixed order instead. In the root the slot numbers run on from parent to
// parent: 0 to 3 under item 5, 4 to 7 under item 8 and 8 to 10 under item 50.
TEST(LauncherItemArrays, SlotsSitAmongTheItemsInTreeOrder) {
  const auto root = std::make_shared<InnerLauncherWindow>();
  const ComponentShape& shape = root->shape();
  EXPECT_EQ(children_of(shape, 5),
            (std::vector<std::string>{"item 6", "item 7", "slot 0", "slot 1", "slot 2", "slot 3",
                                      "item 8", "item 9"}))
      << "card key scope: drag area, prompt area, four dynamic rows, toolbar, panel clip";
  EXPECT_EQ(
      children_of(shape, 8),
      (std::vector<std::string>{"item 16", "item 17", "item 18", "slot 4", "slot 5", "slot 6",
                                "slot 7", "item 19", "item 20", "item 21", "item 22", "item 23"}));
  EXPECT_EQ(children_of(shape, 50), (std::vector<std::string>{"slot 8", "slot 9", "slot 10"}));

  struct SubTreeCase {
    const char* name;
    std::shared_ptr<Component> component;
    // The item whose children are listed. It is 0, the sub-tree's root, except for the submission
    // row, whose slots sit one level down under item 1.
    std::uint32_t item;
    std::vector<std::string> children;
  };
  const SubTreeCase cases[] = {
      {"panel row",
       maker<InnerComponent_panelrowitem_218>(kNoRow)(),
       0,
       {"slot 0", "item 1", "slot 1"}},
      {"row content",
       maker<InnerComponent_empty_44>(kNoRow)(),
       0,
       {"slot 0", "item 1", "item 2", "slot 1", "item 3", "slot 2", "slot 3", "slot 4"}},
      {"submission row",
       maker<InnerComponent_rectangle_151>()(),
       1,
       {"item 2", "item 3", "slot 0", "slot 1"}},
      {"artifact chip",
       maker<InnerComponent_rectangle_136>(kNoArtifact)(),
       0,
       {"item 1", "slot 0"}},
      {"panel header", maker<InnerComponent_empty_207>()(), 0, {"slot 0", "item 1"}},
      {"mention strip", maker<InnerComponent_empty_101>()(), 0, {"slot 0", "item 1"}},
      {"artifact strip", maker<InnerComponent_empty_135>()(), 0, {"slot 0", "item 1"}},
      {"capture stack", maker<InnerComponent_empty_106>()(), 0, {"slot 0", "slot 1", "slot 2"}},
      {"autocomplete list", maker<InnerComponent_empty_90>()(), 0, {"slot 0"}},
  };
  for (const SubTreeCase& c : cases)
    EXPECT_EQ(children_of(c.component->shape(), c.item), c.children) << c.name;
}

// Asking for a slot that does not exist must return an error naming the index asked for, both for
// the range and for a single sub-tree.
TEST(LauncherItemArrays, ASlotLessComponentRefusesSubTreeQueries) {
  const std::shared_ptr<Component> slotless[] = {
      maker<InnerComponent_rectangle_91>(qv_platform::ui::RowLink<AutocompleteRow>())(),
      maker<InnerComponent_toolbarchip_186>()(),
      maker<InnerComponent_empty_220>()(),
      maker<InnerComponent_rectangle_157>()(),
  };
  for (const auto& component : slotless) {
    const auto range = component->subtree_range(3);
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error(), UiError::internal("invalid dyn_index 3"));
    EXPECT_EQ(component->subtree(0, 0).error(), UiError::internal("invalid dyn_index 0"));
  }
  // Its slots are numbered 0 to 4, so 5 is the first index out of range; a component that has
  // slots must check the bound as well.
  const auto row_content = maker<InnerComponent_empty_44>(kNoRow)();
  EXPECT_EQ(row_content->subtree_range(5).error(), UiError::internal("invalid dyn_index 5"))
      << "past its five slots";
}

TEST(LauncherItemArrays, EmbeddingIsRefused) {
  const auto chip = std::make_shared<InnerComponent_toolbarchip_182>(RootLink());
  const auto host = std::make_shared<InnerLauncherWindow>();
  const auto embedded = chip->embed_into(*host, 5);
  // Stops the test before error() is read from a result that holds none.
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error(), UiError::internal("embedding is not implemented"));
}

}  // namespace
