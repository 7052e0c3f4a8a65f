// The names an item goes by: the path it is published under, the other
// names a file with hard links keeps, and what is left once they go; names
// kept in a directory item, which follow it where it moves.

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvelfs_fskit/item.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace quorvelfs_fskit {
namespace {

// One call to make on the item. `first` is a full path from the root: the name to publish, to
// drop, or to move from. Steps other than `move_whole` leave `second` empty and the test never
// reads it.
struct ItemNameStep {
  enum class Kind { set_path, drop_name, move_whole } kind;
  std::string first;
  std::string second;  // where `move_whole` moves the name to
};

// The steps to run on a new item and the state they must leave. The two name lists need not be
// complete: only the names in them are asked about. `path` is compared even for a detached item,
// which still reports the last name it had. `name` becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct ItemNamesCase {
  const char* name;
  std::vector<ItemNameStep> steps;
  std::string path;
  std::vector<std::string> goes_by;
  std::vector<std::string> goes_not_by;
  bool detached;
};

using Step = ItemNameStep;
using StepKind = ItemNameStep::Kind;

class ItemNamesTest : public ::testing::TestWithParam<ItemNamesCase> {};

// Runs the steps in order on a fresh item and checks only the final state. Names are given here as
// whole paths, with no directory item behind them.
TEST_P(ItemNamesTest, TheItemGoesByWhatItsStepsLeft) {
  const qv_testkit::ManualClock clock;
  QuorvelFsItem item(qv_platform::fskit::FileName("x"), 10, clock);
  for (const Step& step : GetParam().steps) {
    switch (step.kind) {
      case StepKind::set_path:
        item.set_path(ItemPath::from_bytes(step.first));
        break;
      case StepKind::drop_name:
        item.drop_name(step.first);
        break;
      case StepKind::move_whole:
        item.move_whole_name(step.first, step.second);
        break;
    }
  }
  EXPECT_EQ(item.path_bytes(), GetParam().path);
  EXPECT_EQ(item.path(), ItemPath::from_bytes(GetParam().path));
  for (const std::string& name : GetParam().goes_by)
    EXPECT_TRUE(item.goes_by(name)) << name;
  for (const std::string& name : GetParam().goes_not_by)
    EXPECT_FALSE(item.goes_by(name)) << name;
  // Having no name is not enough to be detached: a new item goes by nothing, yet only one that
  // lost its last name counts.
  EXPECT_EQ(item.detached(), GetParam().detached);
}

// Moves match a name in full, never by its beginning. In `another_name_moves`, "/d/x" becomes
// "/z/x" while "/dd/w", published last, stays the path. In `moving_a_name_it_never_had`, "/d" is
// merely the directory part of "/d/x", so nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemNamesTest,
    ::testing::Values(
        ItemNamesCase{"new_item_goes_by_nothing", {}, "/", {}, {"/"}, false},
        ItemNamesCase{"published", {{StepKind::set_path, "/a", ""}}, "/a", {"/a"}, {"/"}, false},
        ItemNamesCase{"published_twice_under_one_name",
                      {{StepKind::set_path, "/a", ""}, {StepKind::set_path, "/a", ""}},
                      "/a",
                      {"/a"},
                      {},
                      false},
        ItemNamesCase{"a_second_name_is_the_path_and_the_first_stays",
                      {{StepKind::set_path, "/a", ""}, {StepKind::set_path, "/b", ""}},
                      "/b",
                      {"/a", "/b"},
                      {},
                      false},
        ItemNamesCase{"losing_the_path_falls_back_to_another_name",
                      {{StepKind::set_path, "/a", ""},
                       {StepKind::set_path, "/b", ""},
                       {StepKind::drop_name, "/b", ""}},
                      "/a",
                      {"/a"},
                      {"/b"},
                      false},
        ItemNamesCase{"losing_another_name_keeps_the_path",
                      {{StepKind::set_path, "/a", ""},
                       {StepKind::set_path, "/b", ""},
                       {StepKind::drop_name, "/a", ""}},
                      "/b",
                      {"/b"},
                      {"/a"},
                      false},
        ItemNamesCase{"losing_the_last_name_detaches",
                      {{StepKind::set_path, "/a", ""}, {StepKind::drop_name, "/a", ""}},
                      "/a",
                      {},
                      {"/a"},
                      true},
        ItemNamesCase{"published_again_after_detaching",
                      {{StepKind::set_path, "/a", ""},
                       {StepKind::drop_name, "/a", ""},
                       {StepKind::set_path, "/c", ""}},
                      "/c",
                      {"/c"},
                      {"/a"},
                      false},
        ItemNamesCase{"dropping_a_name_it_never_had",
                      {{StepKind::set_path, "/a", ""}, {StepKind::drop_name, "/z", ""}},
                      "/a",
                      {"/a"},
                      {"/z"},
                      false},
        ItemNamesCase{"another_name_moves",
                      {{StepKind::set_path, "/d/x", ""},
                       {StepKind::set_path, "/e/y", ""},
                       {StepKind::set_path, "/dd/w", ""},
                       {StepKind::move_whole, "/d/x", "/z/x"}},
                      "/dd/w",
                      {"/z/x", "/e/y", "/dd/w"},
                      {"/d/x"},
                      false},
        ItemNamesCase{"the_path_moves",
                      {{StepKind::set_path, "/d/x", ""}, {StepKind::move_whole, "/d/x", "/z/q/x"}},
                      "/z/q/x",
                      {"/z/q/x"},
                      {"/d/x"},
                      false},
        ItemNamesCase{"moving_a_name_it_never_had",
                      {{StepKind::set_path, "/d/x", ""}, {StepKind::move_whole, "/d", "/z"}},
                      "/d/x",
                      {"/d/x"},
                      {"/z", "/z/x"},
                      false}),
    [](const ::testing::TestParamInfo<ItemNamesCase>& info) { return info.param.name; });

// Items named in their directories, as lookups publish them: "/d", "/d/e"
// and "/d/e/f".
class ItemsInDirectories : public ::testing::Test {
 protected:
  // Publishes the item by its directory and its name there, not by a whole path, so its path is
  // put together from where `in` is when asked.
  std::shared_ptr<QuorvelFsItem> item(const char* name, std::uint64_t id,
                                      const std::shared_ptr<QuorvelFsItem>& in) {
    auto made = std::make_shared<QuorvelFsItem>(qv_platform::fskit::FileName(name), id, clock_);
    made->set_path(in, name);
    return made;
  }

  // Members are initialised in the order they are declared: `item()` uses the clock, and each
  // directory must exist before what is named in it.
  const qv_testkit::ManualClock clock_;
  const std::shared_ptr<QuorvelFsItem> root_ = create_root(clock_);
  const std::shared_ptr<QuorvelFsItem> d_ = item("d", 10, root_);
  const std::shared_ptr<QuorvelFsItem> e_ = item("e", 11, d_);
  const std::shared_ptr<QuorvelFsItem> f_ = item("f", 12, e_);
};

TEST_F(ItemsInDirectories, NamesBelowAMovedDirectoryFollowIt) {
  f_->set_path(d_, "g");  // a second name, as a hard link has
  // The name is dropped by its full path although it is kept in the root item. `d_` goes by
  // nothing until the next line, and nothing is called on `e_` or `f_`, whose names refer to `d_`
  // itself.
  d_->drop_name("/d");
  d_->set_path(root_, "z");
  EXPECT_EQ(e_->path_bytes(), "/z/e");
  EXPECT_EQ(f_->path_bytes(), "/z/g");
  EXPECT_TRUE(f_->goes_by("/z/e/f"));
  EXPECT_FALSE(f_->goes_by("/d/e/f"));
  // A name is matched by the path it has now: "g" in `d_` was "/d/g" when set and is "/z/g" here.
  // The older name in `e_` then becomes the path.
  f_->drop_name("/z/g");
  EXPECT_EQ(f_->path_bytes(), "/z/e/f");
}

TEST_F(ItemsInDirectories, ANameThatWouldPutADirectoryBelowItselfIsKeptWhole) {
  // Kept in a directory below itself, or as "..", its path would never end.
  e_->set_path(f_, "x");
  // `f_` is in `e_`, so keeping "x" in `f_` would make a ring. The name is fixed instead as the
  // path `f_` had at that moment, "/d/e/f", plus "/x".
  EXPECT_EQ(e_->path_bytes(), "/d/e/f/x");
  // `f_` is still kept in `e_`, so it adds "/f" to the whole path of `e_`, and the walk upwards
  // ends there.
  EXPECT_EQ(f_->path_bytes(), "/d/e/f/x/f");
  f_->set_path(d_, "..");
  EXPECT_EQ(f_->path_bytes(), "/d/..");
}

// Lets go of `item` on a thread of a small stack.
void item_let_go_on_a_small_stack(std::shared_ptr<QuorvelFsItem> item) {
  // For the 5000 levels of the test below this is about 52 bytes each, too little for a nested
  // destructor call per level.
  constexpr std::size_t kStack = 256 * 1024;
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, kStack), 0);
  pthread_t thread{};
  const auto let_go = [](void* held) -> void* {
    delete static_cast<std::shared_ptr<QuorvelFsItem>*>(held);
    return nullptr;
  };
  // Moving leaves the parameter empty, so the thread deletes the last hold. A copy left here would
  // end the chain on the caller's stack instead.
  auto* held = new std::shared_ptr<QuorvelFsItem>(std::move(item));
  ASSERT_EQ(::pthread_create(&thread, &attributes, let_go, held), 0);
  ::pthread_attr_destroy(&attributes);
  // Waits until the whole chain has ended, while the caller's clock still exists.
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
}

// Builds 5000 directories, each named in the one before. Were every item to store its whole path,
// the paths would take about 625 MB together; the names alone take 245,000 bytes.
TEST(ItemsInADeepChain, CostTheirOwnNamesAndEndOneAtATime) {
  const qv_testkit::ManualClock clock;
  constexpr std::size_t kLevels = 5000;
  const std::string name(49, 'n');
  std::shared_ptr<QuorvelFsItem> bottom = create_root(clock);
  for (std::size_t level = 0; level < kLevels; ++level) {
    auto below =
        std::make_shared<QuorvelFsItem>(qv_platform::fskit::FileName(name), level + 10, clock);
    below->set_path(bottom, name);
    // From here only the new item holds the former bottom, so the chain hangs on this one pointer.
    bottom = std::move(below);
  }
  // Each level adds a slash and 49 letters, and the root adds nothing: 5000 times 50 is 250,000
  // bytes.
  EXPECT_EQ(bottom->path_bytes().size(), kLevels * (name.size() + 1));
  // The last hold of the bottom ends the chain above it without a call per
  // level: on a small stack, that would overflow it.
  item_let_go_on_a_small_stack(std::move(bottom));
}

}  // namespace
}  // namespace quorvelfs_fskit
