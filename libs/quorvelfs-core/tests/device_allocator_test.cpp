#include "fs_test_support.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"

#include <gtest/gtest.h>

namespace quorvelfs_core::device_allocator {
namespace {

using testing::kDefault;

using Pieces = std::vector<DevicePiece>;

class DeviceAllocatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeviceAllocatorBackend> backend =
      DeviceAllocatorBackend::create(1 << 20, 4096).value();

  Pieces write_map(ContentId id, std::uint64_t offset, std::uint64_t length,
                   BranchId branch = kDefault) {
    return backend->blockmap_file(branch, id, offset, length, true).value();
  }
  Pieces read_map(ContentId id, std::uint64_t offset, std::uint64_t length) {
    return backend->blockmap_file(BranchId{77}, id, offset, length, false).value();
  }
  // A write as the kernel makes it: the map, then the completion.
  void written(ContentId id, std::uint64_t offset, std::uint64_t length) {
    write_map(id, offset, length);
    backend->complete_io(id, offset, length);
  }
};

TEST(ExtentMap, TheNewestExtentTakesTheBytesItCovers) {
  ExtentMap map;
  map.insert({1000, 0, 100});
  map.insert({5000, 40, 20});
  EXPECT_EQ(map.resolve(0, 100),
            (std::vector<DeviceExtent>{{1000, 0, 40}, {5000, 40, 20}, {1060, 60, 40}}));
  EXPECT_EQ(map.resolve(50, 20), (std::vector<DeviceExtent>{{5010, 50, 10}, {1060, 60, 10}}));
  EXPECT_EQ(map.resolve(100, 10), std::vector<DeviceExtent>{});
  EXPECT_EQ(map.resolve(90, ~std::uint64_t{0}), (std::vector<DeviceExtent>{{1090, 90, 10}}));
  map.erase_from(50);
  EXPECT_EQ(map.resolve(0, 100), (std::vector<DeviceExtent>{{1000, 0, 40}, {5000, 40, 10}}));
}

TEST_F(DeviceAllocatorTest, WriteMapsReserveWholeBlocksOneContentAfterAnother) {
  const ContentId first = backend->allocate("").value();
  const ContentId second = backend->allocate("").value();
  EXPECT_EQ(write_map(first, 0, 100), (Pieces{{0, 4096}}));
  EXPECT_EQ(write_map(second, 0, 100), (Pieces{{4096, 4096}}));
  EXPECT_EQ(write_map(first, 10, 4000), (Pieces{{10, 4000}})) << "already backed: in place";
  EXPECT_EQ(write_map(first, 0, 0), Pieces{});
}

TEST_F(DeviceAllocatorTest, OnlyWhatACompletedWriteReachedIsMappedForReading) {
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(write_map(id, 0, 4096), (Pieces{{0, 4096}}));
  EXPECT_EQ(read_map(id, 0, 4096), Pieces{}) << "reserved, not yet written";
  backend->complete_io(id, 0, 100);
  EXPECT_EQ(backend->get_physical_extent(id), (std::pair<std::uint64_t, std::uint64_t>{0, 100}));
  EXPECT_EQ(read_map(id, 0, 4096), (Pieces{{0, 100}})) << "the rounded tail stays hidden";
  backend->complete_io(id, 0, 4096);
  EXPECT_EQ(read_map(id, 0, 4096), (Pieces{{0, 4096}}));
  backend->complete_io(id, 0, 10);
  EXPECT_EQ(backend->get_physical_extent(id)->second, 4096u) << "a smaller end leaves the size";
}

TEST_F(DeviceAllocatorTest, AReadMapStopsAtTheFirstByteNothingWrote) {
  const ContentId id = backend->allocate("").value();
  written(id, 0, 100);
  written(id, 8192, 100);  // a new extent at device 4096
  EXPECT_EQ(read_map(id, 0, 8292), (Pieces{{0, 100}}))
      << "a gap would shift every later byte onto the wrong device bytes";
  EXPECT_EQ(read_map(id, 8192, 100), (Pieces{{4096, 100}}));
  ASSERT_TRUE(backend->truncate(id, 20000));
  EXPECT_EQ(read_map(id, 8192, 20000), (Pieces{{4096, 100}})) << "growth is never read back";
}

TEST_F(DeviceAllocatorTest, AShrinkForgetsWhatLayPastTheNewSize) {
  const ContentId id = backend->allocate("").value();
  written(id, 0, 4096);
  ASSERT_TRUE(backend->truncate(id, 100));
  const std::uint64_t before = write_map(id, 0, 4096).front().first;
  ASSERT_TRUE(backend->truncate(id, 4096));
  EXPECT_EQ(write_map(id, 0, 4096).front().first, before) << "regrowth within its extent";
  EXPECT_EQ(read_map(id, 0, 4096), (Pieces{{0, 100}}));
}

TEST_F(DeviceAllocatorTest, AClonesWritesHideOnlyTheBytesTheyReached) {
  const ContentId parent = backend->allocate("").value();
  written(parent, 0, 4096);
  const ContentId clone = backend->clone_cow(parent).value();
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{0, 4096}}));
  EXPECT_EQ(write_map(clone, 0, 100), (Pieces{{4096, 4096}})) << "a clone reserves its own";
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{0, 4096}})) << "not completed yet";
  backend->complete_io(clone, 0, 100);
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{4096, 100}, {100, 3996}}));
  EXPECT_EQ(read_map(parent, 0, 4096), (Pieces{{0, 4096}}));
  EXPECT_EQ(backend->get_physical_extent(clone)->first, 4096u);

  ASSERT_TRUE(backend->truncate(clone, 50));
  ASSERT_TRUE(backend->truncate(clone, 4096));
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{4096, 50}})) << "the parent's bytes went too";
}

TEST_F(DeviceAllocatorTest, OnlyTheDefaultBranchHasARegion) {
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, true),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)));
  written(id, 0, 10);
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, false), (Pieces{{0, 10}}));
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, true), (Pieces{{0, 10}}))
      << "in place needs no region";
}

TEST_F(DeviceAllocatorTest, AFullDeviceRefusesNewSpaceButServesWhatItHas) {
  backend = DeviceAllocatorBackend::create(8192, 4096).value();
  const ContentId id = backend->allocate("").value();
  written(id, 0, 8192);
  EXPECT_EQ(backend->blockmap_file(kDefault, id, 8192, 1, true),
            std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend->fallocate(id, false, 0, 8193), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend->get_physical_extent(id)->second, 8192u) << "unchanged";
  // A truncation is a hole, as on a disk: it needs no block until written.
  ASSERT_TRUE(backend->truncate(id, 1 << 30));
  EXPECT_EQ(backend->get_physical_extent(id)->second, std::uint64_t{1} << 30);
  EXPECT_EQ(read_map(id, 8192, 4096), Pieces{}) << "nothing to read there";
  ASSERT_TRUE(backend->truncate(id, 8192));
  EXPECT_EQ(write_map(id, 4096, 4096), (Pieces{{4096, 4096}}));
  EXPECT_EQ(read_map(id, 0, 8192), (Pieces{{0, 8192}}));
}

TEST_F(DeviceAllocatorTest, BytesItCannotKeepAreRefusedNotDropped) {
  EXPECT_EQ(backend->allocate("lost"), std::unexpected(FsError(FsErrorKind::Unsupported)));
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(backend->write(id, 0, "lost"), std::unexpected(FsError(FsErrorKind::Unsupported)));
  EXPECT_EQ(backend->write(id, 0, ""), 0u);
  EXPECT_EQ(backend->write(99, 0, "x"), std::unexpected(FsError(FsErrorKind::NotFound)));
  std::array<char, 4> buffer{};
  EXPECT_EQ(backend->read(id, 0, buffer), std::unexpected(FsError(FsErrorKind::Unsupported)));
  EXPECT_TRUE(backend->sync(id, false));
}

TEST_F(DeviceAllocatorTest, UnknownContentsAreErrorsOnlyWhereSomethingWouldChange) {
  EXPECT_EQ(backend->blockmap_file(kDefault, 9, 0, 10, true),
            std::unexpected(FsError(FsErrorKind::NotFound)));
  EXPECT_EQ(read_map(9, 0, 10), Pieces{});
  backend->complete_io(9, 0, 10);
  EXPECT_EQ(backend->get_physical_extent(9), std::nullopt);
  EXPECT_EQ(backend->clone_cow(9), std::unexpected(FsError(FsErrorKind::NotFound)));
  EXPECT_EQ(backend->seal(9), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST(DeviceAllocatorBackend, BadSizesAreRefused) {
  for (const auto& [capacity, block] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4096, 0}, {4096, 6144}, {0, 4096}}) {
    EXPECT_EQ(DeviceAllocatorBackend::create(capacity, block),
              std::unexpected(FsError(FsErrorKind::InvalidArgument)))
        << capacity << "/" << block;
  }
}

}  // namespace
}  // namespace quorvelfs_core::device_allocator
