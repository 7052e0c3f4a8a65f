// The host door's Btrfs tree search against a real volume on a loop device.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include "qv_platform/host_calls.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform {
namespace {

constexpr std::uint8_t kInodeItem = 1;           // BTRFS_INODE_ITEM_KEY
// The uid follows five 64-bit fields and one 32-bit field, so it starts at byte 5 * 8 + 4 = 44.
constexpr std::size_t kInodeItemUidOffset = 44;  // in struct btrfs_inode_item
constexpr std::uint64_t kFirstInode = 256;       // BTRFS_FIRST_FREE_OBJECTID
constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();

TEST(BtrfsTreeSearch, ReadsEveryInodeOfASubvolumeInKeyOrderSearchAfterSearch) {
  QV_SKIP_UNLESS_BTRFS();
  const qv_testkit::LoopBtrfs volume;
  const auto subvolume = volume.create_subvolume("sub");
  // Enough inodes that their items do not fit in one search's answer, which the count of searches
  // checks below.
  for (int index = 0; index < 3000; ++index)
    std::ofstream(subvolume / ("file-" + std::to_string(index))) << index;
  // A uid unlike the 0 expected of the top directory shows that the owner is read from the right
  // bytes of the right item.
  ASSERT_EQ(::chown((subvolume / "file-7").c_str(), 4242, 4343), 0);
  // Btrfs may hold inode changes in memory for a while; the sync brings them into the tree before
  // it is searched.
  volume.btrfs({"filesystem", "sync", volume.mount_point().string()});
  PosixHostCalls host;
  const auto fd = host.open(subvolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC).value();

  // Item after item, from where the last search ended; key order holds
  // across searches.
  std::map<std::uint64_t, std::uint32_t> owners;  // inode: uid
  std::size_t searches = 0;
  BtrfsKey from{.objectid = kFirstInode, .type = kInodeItem};
  const BtrfsKey to{.objectid = kLast, .type = kInodeItem, .offset = kLast};
  BtrfsKey previous{};
  for (;;) {
    const auto items = host.btrfs_tree_search(fd.get(), from, to);
    ASSERT_TRUE(items) << items.error();
    if (items->empty())
      break;
    ++searches;
    for (const BtrfsItem& item : *items) {
      EXPECT_LT(previous, item.key);
      previous = item.key;
      // The bounds compare whole keys, object id first, so items of other types that lie between
      // two inode items come back too.
      if (item.key.type != kInodeItem)
        continue;
      std::uint32_t uid = 0;
      ASSERT_GE(item.data.size(), kInodeItemUidOffset + sizeof uid);
      std::memcpy(&uid, item.data.data() + kInodeItemUidOffset, sizeof uid);
      owners[item.key.objectid] = uid;
    }
    from = items->back().key;
    // The search includes its lower bound, so starting again at the last key would return that
    // item forever; after key (300, 1, 0) the next search starts at (300, 1, 1).
    from.offset += 1;
  }
  EXPECT_GT(searches, 1U) << "more than one search's worth";
  EXPECT_EQ(owners.size(), 3001U) << "the top directory and every file";
  EXPECT_EQ(owners.at(kFirstInode), 0U);
  const auto file = host.fstatat(fd.get(), "file-7", AT_SYMLINK_NOFOLLOW).value();
  EXPECT_EQ(owners.at(file.st_ino), 4242U);
}

TEST(BtrfsTreeSearch, ADescriptorOffBtrfsIsNamedInTheError) {
  const qv_testkit::TempDir dir;
  PosixHostCalls host;
  const auto fd = host.open(dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC).value();
  const auto refused = host.btrfs_tree_search(fd.get(), {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().call, HostCall::BtrfsTreeSearch);
  // The call's name with its brackets and colon is 32 characters; the system's reason after it is
  // not compared.
  EXPECT_EQ(refused.error().text().substr(0, 32), "ioctl(BTRFS_IOC_TREE_SEARCH_V2):");
}

}  // namespace
}  // namespace qv_platform
