// Conditional and repeated slots over models, walked through the component
// interface, and the weak links of instances to their rows and owners.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/model.hpp"
#include "qv_platform/ui/slots.hpp"

namespace {

using namespace qv_platform::ui;

// Exercises slots through a small component tree: a List whose column holds a conditional Banner
// in slot 0 and one RowView per model entry in slot 1. Tests change the list's properties or the
// model and then query the slots, through subtree_range and subtree or through instances(), and
// expect the answer to reflect the change already. A row reaches its entry and its list only
// through RowLink and OwnerLink, so a test that holds a row can let it outlive both.
struct Entry {
  std::string label;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Entries = Model<Entry>;

// RowView names List in its owner link while List holds a slot of RowViews, so one of them has to
// be declared ahead. RowView's constructor uses List's members and therefore stands after List.
class List;

// One shown row: its text is its row's label and the list's suffix.
class RowView final : public Component {
 public:
  RowView(OwnerLink<List> list, RowLink<Entry> row);
  const ComponentShape& shape() const override;

  SimpleTextItem text;
  TouchAreaItem touch;
  Property<std::size_t> index;
  // Counts runs of the text binding, so a test can tell a cached read from a recomputation.
  int evaluations = 0;

 private:
  // Does not keep the list alive. Once the list is gone, read() yields an empty string for the
  // suffix and run() skips its callback.
  OwnerLink<List> list_;
  // Follows its entry rather than a fixed position: index() changes as rows before it come and go.
  // After the entry is removed, data() has an empty label and index() reads 0.
  RowLink<Entry> row_;
};

class Banner final : public Component {
 public:
  const ComponentShape& shape() const override {
    // The shape refers to members by pointer-to-member, not by address, so one static shape serves
    // each Banner.
    static const ComponentShape kShape = ComponentShape::build(node<&Banner::box>());
    return kShape;
  }
  RectangleItem box;
};

class List final : public Component {
 public:
  const ComponentShape& shape() const override {
    // The numbers given to slot_node are the indexes that subtree_range, subtree and slot() take,
    // so they must agree with the switch in slot(): 0 for the banner, 1 for the rows.
    static const ComponentShape kShape =
        ComponentShape::build(node<&List::column>({slot_node(0), slot_node(1)}));
    return kShape;
  }

  Property<bool> show_banner;
  // Until a test sets a model here, the rows slot is empty.
  Property<std::shared_ptr<Entries>> entries;
  Property<std::string> suffix;
  // Starts at a value that no row index takes, so a click on row 0 can be told from no click.
  Property<std::size_t> clicked_row{SIZE_MAX};
  EmptyItem column;

  // Capturing this is sound because the slot is a member and goes with its list. The factory runs
  // again after the condition has been false, which is what gives a fresh Banner.
  ConditionalSlot<Banner> banner{[this] { return show_banner.get(); },
                                 [] { return std::make_shared<Banner>(); }};
  RepeatedSlot<RowView, Entry> rows{[this] { return entries.get(); },
                                    [this](RowLink<Entry> row) {
                                      // The link to the list has to be weak: the list owns the
                                      // slot and the slot owns the rows, so a strong pointer back
                                      // would form a cycle and the list would never be freed.
                                      return std::make_shared<RowView>(
                                          OwnerLink<List>(weak_self<List>()), row);
                                    }};

 private:
  // A null answer stands for "no such slot"; callers of subtree_range and subtree see it as an
  // internal error naming the index.
  Slot* slot(std::size_t index) override {
    switch (index) {
      case 0:
        return &banner;
      case 1:
        return &rows;
      default:
        return nullptr;
    }
  }
};

// The lambdas look up the label, suffix and index through the links at each run instead of copying
// them here. That is how one instance can show a changed entry or a new position without being
// rebuilt.
RowView::RowView(OwnerLink<List> list, RowLink<Entry> row)
    : list_(std::move(list)), row_(std::move(row)) {
  text.text.set_binding([this] {
    ++evaluations;
    // The lambda's own parameter is the live List; the constructor argument of the same name has
    // been moved from by now.
    return row_.data().label + list_.read([](List& list) { return list.suffix.get(); });
  });
  index.set_binding([this] { return row_.index(); });
  // The index is read at the moment of the click, so a row that has shifted reports its current
  // position.
  touch.clicked.set_handler(
      [this] { list_.run([this](List& list) { list.clicked_row.set(row_.index()); }); });
}

const ComponentShape& RowView::shape() const {
  static const ComponentShape kShape =
      ComponentShape::build(accessible_node<&RowView::text>({node<&RowView::touch>()}));
  return kShape;
}

// Takes the labels by value so that they can be moved into the entries. An empty list gives a
// model with no rows, which is not the same as having no model.
std::shared_ptr<Entries> entries_of(std::vector<std::string> labels) {
  std::vector<Entry> rows;
  for (std::string& label : labels)
    rows.push_back({std::move(label)});
  return std::make_shared<Entries>(std::move(rows));
}

std::vector<std::string> texts(List& list) {
  std::vector<std::string> shown;
  for (const auto& row : list.rows.instances())
    shown.push_back(row->text.text.get());
  return shown;
}

TEST(ConditionalSlot, TrueFalseTrueGivesAFreshInstance) {
  const auto list = std::make_shared<List>();
  // Ranges exclude their end: {0, 0} is an empty slot, and two rows give {0, 2}.
  EXPECT_EQ(list->subtree_range(0), (IndexRange{0, 0}));

  list->show_banner.set(true);
  // Holding this reference keeps the first banner's memory in use, so the second cannot get the
  // same address and the inequality below means a new object.
  const std::shared_ptr<Component> first = list->subtree(0, 0).value();
  EXPECT_EQ(list->subtree(0, 0).value(), first) << "kept while the condition holds";

  list->show_banner.set(false);
  EXPECT_EQ(list->subtree_range(0), (IndexRange{0, 0}));
  list->show_banner.set(true);
  const std::shared_ptr<Component> second = list->subtree(0, 0).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(first.use_count(), 1) << "the slot let go of the first instance";
}

TEST(RepeatedSlot, ChangedRowUpdatesItsInstanceInPlace) {
  const auto list = std::make_shared<List>();
  const auto model = entries_of({"a", "b", "c"});
  list->entries.set(model);
  const auto before = list->rows.instances();
  EXPECT_EQ(texts(*list), (std::vector<std::string>{"a", "b", "c"}));

  model->set_row(1, {"B"});
  // The vectors hold shared pointers, so equality here means the very same instances in the same
  // order.
  EXPECT_EQ(list->rows.instances(), before);
  EXPECT_EQ(texts(*list), (std::vector<std::string>{"a", "B", "c"}));

  // Taken after texts() has evaluated the binding, so a later rise can only come from the second
  // set_row.
  const int evaluations = before[1]->evaluations;
  model->set_row(1, {"B"});
  // The read comes before the counter check because a binding marked stale would run here.
  EXPECT_EQ(before[1]->text.text.get(), "B");
  EXPECT_EQ(before[1]->evaluations, evaluations) << "an equal row leaves the instance untouched";
}

TEST(RepeatedSlot, InsertAndRemoveInTheMiddleKeepTheOtherInstances) {
  const auto list = std::make_shared<List>();
  const auto model = entries_of({"a", "b", "c"});
  list->entries.set(model);
  const auto before = list->rows.instances();

  // "a" stays at 0, "new" takes 1, "b" moves from 1 to 2 and "c" from 2 to 3.
  model->insert(1, {"new"});
  const auto after_insert = list->rows.instances();
  ASSERT_EQ(after_insert.size(), 4U);
  EXPECT_EQ(after_insert[0], before[0]);
  EXPECT_EQ(after_insert[2], before[1]);
  EXPECT_EQ(after_insert[3], before[2]);
  EXPECT_EQ(texts(*list), (std::vector<std::string>{"a", "new", "b", "c"}));
  EXPECT_EQ(after_insert[3]->index.get(), 3U);

  // Takes a start and a count: "a" and "new" go, and "c" moves from index 3 to 1.
  model->remove(0, 2);
  const auto after_remove = list->rows.instances();
  ASSERT_EQ(after_remove.size(), 2U);
  EXPECT_EQ(after_remove[0], before[1]);
  EXPECT_EQ(after_remove[1], before[2]);
  EXPECT_EQ(after_remove[1]->index.get(), 1U);
  EXPECT_EQ(list->subtree_range(1), (IndexRange{0, 2}));
}

TEST(RepeatedSlot, NewModelObjectRebuildsAndTheSameObjectDoesNothing) {
  const auto list = std::make_shared<List>();
  const auto model = entries_of({"a", "b"});
  list->entries.set(model);
  const auto first = list->rows.instances();

  list->entries.set(model);
  EXPECT_EQ(list->rows.instances(), first);

  // Equal labels in a different model object: the identity of the model decides, not its content.
  list->entries.set(entries_of({"a", "b"}));
  const auto rebuilt = list->rows.instances();
  ASSERT_EQ(rebuilt.size(), 2U);
  EXPECT_NE(rebuilt[0], first[0]);
  EXPECT_NE(rebuilt[1], first[1]);
  model->set_row(0, {"ignored"});
  EXPECT_EQ(texts(*list), (std::vector<std::string>{"a", "b"})) << "the old model is not followed";
}

TEST(RepeatedSlot, DroppedRowAndGoneOwnerReadEmptyValues) {
  auto list = std::make_shared<List>();
  list->suffix.set("!");
  const auto model = entries_of({"a", "b"});
  list->entries.set(model);
  // This strong reference keeps the view alive after its row, and later its list, are gone.
  const std::shared_ptr<RowView> kept = list->rows.instances()[1];
  EXPECT_EQ(kept->text.text.get(), "b!");

  kept->touch.clicked.call();
  EXPECT_EQ(list->clicked_row.get(), 1U);

  model->remove(1);
  EXPECT_EQ(kept->text.text.get(), "!") << "the row has left: its label reads empty";
  // A dropped row reads the same index as the first row, so index alone does not tell the two
  // apart.
  EXPECT_EQ(kept->index.get(), 0U);

  // This was the only strong reference to the list, since the row's link is weak, so the list is
  // destroyed here.
  list.reset();
  EXPECT_EQ(kept->text.text.get(), "") << "the owner is gone too";
  kept->touch.clicked.call();  // does nothing, and touches nothing freed
}

TEST(RepeatedSlot, BindingsOverTheSlotFollowRowCountAndContent) {
  const auto list = std::make_shared<List>();
  const auto model = entries_of({"a"});
  list->entries.set(model);
  Property<std::string> joined;
  int runs = 0;
  // Reading instances() makes the binding depend on the set of rows, and reading each text makes
  // it depend on their content.
  joined.set_binding([&] {
    ++runs;
    std::string all;
    for (const auto& row : list->rows.instances())
      all += row->text.text.get();
    return all;
  });
  EXPECT_EQ(joined.get(), "a");
  model->push_back({"b"});
  EXPECT_EQ(joined.get(), "ab");
  model->set_row(0, {"z"});
  EXPECT_EQ(joined.get(), "zb");
  list->entries.set(entries_of({}));
  EXPECT_EQ(joined.get(), "");
  // One run for the first read and one for each of the three changes: the added row, the changed
  // row and the new model.
  EXPECT_EQ(runs, 4);
}

TEST(Component, SlotQueriesOnMissingSlotsAreInternalErrors) {
  const auto list = std::make_shared<List>();
  EXPECT_EQ(list->subtree_range(2).error(), UiError::internal("invalid dyn_index 2"));
  EXPECT_EQ(list->subtree(7, 0).error(), UiError::internal("invalid dyn_index 7"));
  const auto banner = std::make_shared<Banner>();
  // Banner does not override slot(), so the component's default answer is what fails here.
  EXPECT_EQ(banner->subtree_range(0).error(), UiError::internal("invalid dyn_index 0"));
  EXPECT_EQ(list->subtree(1, 0).error().kind, UiError::Kind::internal) << "no rows yet";
}

TEST(Model, IndexesPastTheEndAreRefused) {
  // With one row, set_row accepts only 0, while insert also accepts 1, the end; 2 is the first
  // position it refuses.
  Entries model(std::vector<Entry>{{"a"}});
  EXPECT_THROW(model.set_row(1, {"x"}), std::out_of_range);
  EXPECT_THROW(model.insert(2, {"x"}), std::out_of_range);
  EXPECT_THROW(model.remove(0, 2), std::out_of_range);
  // 1 + SIZE_MAX wraps round to 0, so a bounds check that simply added start and count would let
  // this through.
  EXPECT_THROW(model.remove(1, SIZE_MAX), std::out_of_range);
  // Reading past the end is an ordinary empty answer, unlike the changes above, which throw and
  // leave the row count as it was.
  EXPECT_EQ(model.row(1), std::nullopt);
  EXPECT_EQ(model.row_count(), 1U);
}

}  // namespace
