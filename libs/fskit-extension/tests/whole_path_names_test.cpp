// The names kept as whole paths, found by a rename of a directory above
// them, and the entries that outlive their names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvelfs_fskit/item.hpp"
#include "quorvelfs_fskit/whole_path_names.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace quorvelfs_fskit {
namespace {

class WholePathNamesTest : public ::testing::Test {
 protected:
  // An item going by the whole path `path`, noted.
  std::shared_ptr<QuorvelFsItem> noted(const std::string& path) {
    auto item =
        std::make_shared<QuorvelFsItem>(qv_platform::fskit::FileName("x"), next_id_++, clock_);
    item->set_path(ItemPath::from_bytes(path));
    names_.note(item, path);
    return item;
  }

  const qv_testkit::ManualClock clock_;
  std::uint64_t next_id_ = 10;
  WholePathNames names_;
};

TEST_F(WholePathNamesTest, ARenameMovesTheNamesBelowTheDirectoryAndNoOthers) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"/d/x", "/z/q/x"},
      {"/d/x/y/w", "/z/q/x/y/w"},
      // The directory itself is moved by its rename, not here.
      {"/d", "/d"},
      // Names that only begin like it lie elsewhere.
      {"/dd/x", "/dd/x"},
      {"/d-x", "/d-x"},
      {"/e/d/x", "/e/d/x"},
  };
  std::vector<std::shared_ptr<QuorvelFsItem>> items;
  for (const auto& c : cases)
    items.push_back(noted(c.before));
  names_.move_below("/d", "/z/q");
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i]->path_bytes(), cases[i].after) << cases[i].before;
  // Moved under their new paths, they move with a later rename of these.
  names_.move_below("/z", "/y");
  EXPECT_EQ(items[0]->path_bytes(), "/y/q/x");
  EXPECT_EQ(items[1]->path_bytes(), "/y/q/x/y/w");
}

TEST_F(WholePathNamesTest, EachNameOfAnItemMovesOnItsOwn) {
  const std::shared_ptr<QuorvelFsItem> item = noted("/d/a");
  item->set_path(ItemPath::from_bytes("/e/b"));
  names_.note(item, "/e/b");
  names_.move_below("/d", "/z");
  EXPECT_EQ(item->path_bytes(), "/e/b");
  EXPECT_TRUE(item->goes_by("/z/a"));
  EXPECT_FALSE(item->goes_by("/d/a"));
}

TEST_F(WholePathNamesTest, ANameTheItemNoLongerGoesByIsNotGivenBack) {
  const std::shared_ptr<QuorvelFsItem> item = noted("/d/a");
  item->set_path(ItemPath::from_bytes("/e/b"));
  item->drop_name("/d/a");
  names_.move_below("/d", "/z");
  EXPECT_FALSE(item->goes_by("/z/a"));
  EXPECT_EQ(item->path_bytes(), "/e/b");
  // The entry went with the first rename that met it.
  EXPECT_EQ(names_.size(), 0u);
}

TEST_F(WholePathNamesTest, EntriesOfEndedItemsAndDroppedNamesDoNotPileUp) {
  // One item renamed back and forth through the other path, as a held
  // directory's twin is, and items that end: the entries stay within a
  // small multiple of the names still kept whole.
  const std::shared_ptr<QuorvelFsItem> kept = noted("/k/kept");
  const std::shared_ptr<QuorvelFsItem> twin = noted("/t/a");
  for (int i = 0; i < 10'000; ++i) {
    const std::string path = "/t/" + std::to_string(i);
    twin->drop_name(twin->path_bytes());
    twin->set_path(ItemPath::from_bytes(path));
    names_.note(twin, path);
    (void)noted("/gone/" + std::to_string(i));
  }
  EXPECT_LE(names_.size(), 200u);
  names_.move_below("/k", "/m");
  EXPECT_EQ(kept->path_bytes(), "/m/kept");
}

TEST_F(WholePathNamesTest, ANameNotedTwiceIsKeptOnce) {
  const std::shared_ptr<QuorvelFsItem> item = noted("/d/a");
  names_.note(item, "/d/a");
  EXPECT_EQ(names_.size(), 1u);
}

}  // namespace
}  // namespace quorvelfs_fskit
