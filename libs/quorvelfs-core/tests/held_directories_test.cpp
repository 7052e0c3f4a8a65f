/*
 * Checks a keyed cache of directory descriptors: which entry makes room, when a dropped descriptor
 * closes, and how large the cache may be. Entries are shared pointers, so a caller's copy outlives
 * eviction and the last reference closes the descriptor. The tests open real descriptors on the
 * root directory and ask the kernel about them.
 */
#include "quorvelfs_core/overlay/held_directories.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

namespace quorvelfs_core::overlay {
namespace {

HeldDirectory held_root_descriptor() {
  return std::make_shared<const qv_base::UniqueFd>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool held_descriptor_is_open(int fd) {
  // Fails on a closed number, but only while no later open has been given the same number again.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(HeldDirectories, KeepsTheMostRecentlyUsedUpToItsCapacity) {
  HeldDirectories held(2);
  held.keep("a", held_root_descriptor());
  held.keep("b", held_root_descriptor());
  ASSERT_NE(held.find("a"), nullptr);  // now the most recent
  held.keep("c", held_root_descriptor());
  EXPECT_EQ(held.find("b"), nullptr);
  EXPECT_NE(held.find("a"), nullptr);
  EXPECT_NE(held.find("c"), nullptr);

  // Kept again under a held key: replaced, nothing else let go.
  const HeldDirectory replacement = held_root_descriptor();
  held.keep("a", replacement);
  EXPECT_EQ(held.find("a"), replacement);
  EXPECT_NE(held.find("c"), nullptr);
}

// A directory let go while a caller still uses it stays open for that
// caller, and closes once it is done.
TEST(HeldDirectories, ALetGoDirectoryClosesOnceNoCallerUsesIt) {
  HeldDirectories held(1);
  held.keep("a", held_root_descriptor());
  HeldDirectory in_use = held.find("a");
  const int fd = in_use->get();
  held.keep("b", held_root_descriptor());
  ASSERT_EQ(held.find("a"), nullptr);
  EXPECT_TRUE(held_descriptor_is_open(fd));
  in_use.reset();
  EXPECT_FALSE(held_descriptor_is_open(fd));

  const int other = held.find("b")->get();
  held.clear();
  EXPECT_FALSE(held_descriptor_is_open(other));
  EXPECT_EQ(held.find("b"), nullptr);
}

TEST(HeldDirectories, NoCapacityHoldsNothing) {
  HeldDirectories held(0);
  HeldDirectory directory = held_root_descriptor();
  const int fd = directory->get();
  // Moving hands over the only reference, so a cache that keeps nothing closes the descriptor at
  // once.
  held.keep("a", std::move(directory));
  EXPECT_EQ(held.find("a"), nullptr);
  EXPECT_FALSE(held_descriptor_is_open(fd));
}

TEST(HeldDirectories, CapacityIsAShareOfTheDescriptorLimit) {
  struct Case {
    std::size_t limit;
    std::size_t capacity;
  };
  // An eighth of the limit, rounded down and capped at 4096: 7 gives 0, 1024 gives 128, and
  // 1'048'576 would give 131072 without the cap.
  for (const Case& row :
       {Case{0, 0}, Case{7, 0}, Case{1024, 128}, Case{20000, 2500}, Case{1'048'576, 4096}}) {
    EXPECT_EQ(HeldDirectories::capacity_for(row.limit), row.capacity) << row.limit;
  }
}

}  // namespace
}  // namespace quorvelfs_core::overlay
