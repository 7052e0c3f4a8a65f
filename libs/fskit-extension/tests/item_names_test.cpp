// The names an item goes by: the path it is published under, the other
// names a file with hard links keeps, and what is left once they go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvelfs_fskit/item.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace quorvelfs_fskit {
namespace {

struct ItemNameStep {
  enum class Kind { set_path, drop_name, move_below } kind;
  std::string first;
  std::string second;  // where `move_below` moves to
};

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
      case StepKind::move_below:
        item.move_names_below(step.first, step.second);
        break;
    }
  }
  EXPECT_EQ(item.path_bytes(), GetParam().path);
  EXPECT_EQ(item.path(), ItemPath::from_bytes(GetParam().path));
  for (const std::string& name : GetParam().goes_by)
    EXPECT_TRUE(item.goes_by(name)) << name;
  for (const std::string& name : GetParam().goes_not_by)
    EXPECT_FALSE(item.goes_by(name)) << name;
  EXPECT_EQ(item.detached(), GetParam().detached);
}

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
        ItemNamesCase{"names_below_a_moved_directory_move",
                      {{StepKind::set_path, "/d/x", ""},
                       {StepKind::set_path, "/e/y", ""},
                       {StepKind::set_path, "/dd/w", ""},
                       {StepKind::move_below, "/d", "/z"}},
                      "/dd/w",
                      {"/z/x", "/e/y", "/dd/w"},
                      {"/d/x"},
                      false},
        ItemNamesCase{"the_path_moves_with_its_directory",
                      {{StepKind::set_path, "/d/x", ""}, {StepKind::move_below, "/d", "/z/q"}},
                      "/z/q/x",
                      {"/z/q/x"},
                      {"/d/x"},
                      false}),
    [](const ::testing::TestParamInfo<ItemNamesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvelfs_fskit
