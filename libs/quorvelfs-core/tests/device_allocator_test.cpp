/*
 * Checks the map from file bytes to device bytes, and the allocator backend that reserves device
 * blocks for file contents. The map is tested with hand-worked ranges and against a simple model.
 * Each backend test follows the same path: allocate a content, ask for a write map to reserve
 * blocks, report the write with complete_io, then ask for a read map to see which bytes became
 * visible. Expected device offsets depend on the order of reservations within a test, so adding or
 * moving a write map shifts the numbers after it.
 */
#include "fs_test_support.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace quorvelfs_core::device_allocator {
namespace {

using testing::kDefault;

using Pieces = std::vector<DevicePiece>;

class DeviceAllocatorTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so an empty device of 256 blocks (1 << 20 bytes over 4096),
  // which is why the first reservation in a test can be expected at device offset 0.
  std::shared_ptr<DeviceAllocatorBackend> backend =
      DeviceAllocatorBackend::create(1 << 20, 4096).value();

  // A piece is a device offset and a length. value() throws when the backend refuses, so tests
  // that expect an error call blockmap_file themselves.
  Pieces write_map(ContentId id, std::uint64_t offset, std::uint64_t length,
                   BranchId branch = kDefault) {
    return backend->blockmap_file(branch, id, offset, length, true).value();
  }
  // Reads name branch 77, which no test sets up, so these expectations also show that a read map
  // does not need the default branch.
  Pieces read_map(ContentId id, std::uint64_t offset, std::uint64_t length) {
    return backend->blockmap_file(BranchId{77}, id, offset, length, false).value();
  }
  // A write as the kernel makes it: the map, then the completion.
  void written(ContentId id, std::uint64_t offset, std::uint64_t length) {
    // The map has to come first: it reserves the blocks whose bytes the completion then opens to
    // reads.
    write_map(id, offset, length);
    backend->complete_io(id, offset, length);
  }
};

TEST(ExtentMap, TheNewestExtentTakesTheBytesItCovers) {
  ExtentMap map;
  map.insert({1000, 0, 100});
  // Extents are written as device offset, file offset, length. This one covers file bytes 40 to 59
  // and splits the first in two; the right part begins at device 1000 + 60 = 1060.
  map.insert({5000, 40, 20});
  EXPECT_EQ(map.resolve(0, 100),
            (std::vector<DeviceExtent>{{1000, 0, 40}, {5000, 40, 20}, {1060, 60, 40}}));
  // The range starts 10 bytes into the second extent, hence device 5010, and ends 10 bytes into
  // what is left of the first.
  EXPECT_EQ(map.resolve(50, 20), (std::vector<DeviceExtent>{{5010, 50, 10}, {1060, 60, 10}}));
  EXPECT_EQ(map.resolve(100, 10), std::vector<DeviceExtent>{});
  // 90 plus the largest 64-bit value wraps round to 89, so a plain end computation would find
  // nothing; the range must run to the last mapped byte instead.
  EXPECT_EQ(map.resolve(90, ~std::uint64_t{0}), (std::vector<DeviceExtent>{{1090, 90, 10}}));
  // The cut falls inside the middle extent: its first 10 bytes stay, and the piece from 60 on goes
  // entirely.
  map.erase_from(50);
  EXPECT_EQ(map.resolve(0, 100), (std::vector<DeviceExtent>{{1000, 0, 40}, {5000, 40, 10}}));
}

// Who backs one file byte in the byte-by-byte model of an extent map: the
// insert that placed it there, and the device byte.
struct ModelByte {
  // Steps count from 1, so 0 is free to mean that no insert is behind a byte.
  std::size_t insert = 0;
  std::uint64_t device = 0;
};

// The map after random overlapping inserts and cuts, against a model kept
// byte by byte: every byte must resolve, be found and be skipped over as the
// model says, and a resolved piece must be exactly one insert's run (pieces
// left by one insert stay apart only where another one came between).
TEST(ExtentMap, RandomInsertsAndCutsMatchAByteByByteModel) {
  // The range is kept small so that inserts of up to 24 bytes overlap often.
  constexpr std::uint64_t kBytes = 96;
  // A fixed seed repeats the same steps on every run, so a step number in a failure message can be
  // reproduced.
  std::mt19937_64 random(93);
  ExtentMap map;
  std::vector<std::optional<ModelByte>> model(kBytes);
  for (std::size_t step = 1; step <= 3000; ++step) {
    if (random() % 8 == 0) {
      // The cut may equal kBytes, which lies past every insert and must remove nothing.
      const std::uint64_t cut = random() % (kBytes + 1);
      map.erase_from(cut);
      std::fill(model.begin() + static_cast<std::ptrdiff_t>(cut), model.end(), std::nullopt);
    } else {
      const std::uint64_t start = random() % kBytes;
      // The length is limited to what is left of the model: a start of 90 leaves 6 bytes, so it is
      // 1 to 6.
      const std::uint64_t length = 1 + random() % std::min<std::uint64_t>(24, kBytes - start);
      // Device ranges lie 10,000 apart and no insert is longer than 24 bytes, so two inserts never
      // share or adjoin device bytes, and a wrong owner shows as a wrong device offset.
      const std::uint64_t device = 10'000 * step;
      map.insert({device, start, length});
      for (std::uint64_t at = start; at < start + length; ++at)
        model[at] = ModelByte{step, device + (at - start)};
    }

    std::vector<std::optional<ModelByte>> resolved(kBytes);
    std::size_t previous_insert = 0;
    // No piece can start at kBytes + 1, so the first piece is never taken for the continuation of
    // an earlier one.
    std::uint64_t previous_end = kBytes + 1;
    for (const DeviceExtent& piece : map.resolve(0, kBytes)) {
      // Together with the length check this keeps the piece's offset below kBytes, which the
      // indexing of model and resolved relies on.
      ASSERT_LE(piece.file_end(), kBytes) << "step " << step;
      ASSERT_GT(piece.length, 0u) << "step " << step;
      // An extent does not say which insert made it, so the number is taken from the model at the
      // piece's first byte. A piece over an unmapped byte gets 0 and fails the has_value
      // comparison further down.
      const std::size_t insert = model[piece.file_offset] ? model[piece.file_offset]->insert : 0;
      EXPECT_FALSE(insert == previous_insert && piece.file_offset == previous_end)
          << "step " << step << ": one insert's run split at " << piece.file_offset;
      for (std::uint64_t at = piece.file_offset; at < piece.file_end(); ++at)
        resolved[at] = ModelByte{insert, piece.device_offset + (at - piece.file_offset)};
      previous_insert = insert;
      previous_end = piece.file_end();
    }
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    // Going from the last byte to the first lets next hold the nearest mapped byte at or after the
    // current one, which is what next_mapped must return. Before one is met it is the largest
    // 64-bit value, the expected answer for nothing mapped.
    for (std::uint64_t at = kBytes; at-- > 0;) {
      const std::optional<ModelByte>& expected = model[at];
      ASSERT_EQ(resolved[at].has_value(), expected.has_value()) << "step " << step << " at " << at;
      if (expected) {
        EXPECT_EQ(resolved[at]->insert, expected->insert) << "step " << step << " at " << at;
        EXPECT_EQ(resolved[at]->device, expected->device) << "step " << step << " at " << at;
        next = at;
      }
      const DeviceExtent* found = map.find(at);
      ASSERT_EQ(found != nullptr, expected.has_value()) << "step " << step << " at " << at;
      if (found) {
        // find returns the whole extent around the byte, so the distance from the extent's start
        // is added before comparing.
        EXPECT_EQ(found->device_offset + (at - found->file_offset), expected->device)
            << "step " << step << " at " << at;
      }
      EXPECT_EQ(map.next_mapped(at), next) << "step " << step << " at " << at;
    }
  }
}

TEST_F(DeviceAllocatorTest, WriteMapsReserveWholeBlocksOneContentAfterAnother) {
  const ContentId first = backend->allocate("").value();
  const ContentId second = backend->allocate("").value();
  // A new reservation is reported in whole blocks, 4096 bytes for 100 asked, whereas the in-place
  // map further down returns exactly the range asked for.
  EXPECT_EQ(write_map(first, 0, 100), (Pieces{{0, 4096}}));
  EXPECT_EQ(write_map(second, 0, 100), (Pieces{{4096, 4096}}));
  EXPECT_EQ(write_map(first, 10, 4000), (Pieces{{10, 4000}})) << "already backed: in place";
  EXPECT_EQ(write_map(first, 0, 0), Pieces{});
}

TEST_F(DeviceAllocatorTest, OnlyWhatACompletedWriteReachedIsMappedForReading) {
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(write_map(id, 0, 4096), (Pieces{{0, 4096}}));
  EXPECT_EQ(read_map(id, 0, 4096), Pieces{}) << "reserved, not yet written";
  // Only 100 of the 4096 reserved bytes are reported as written, so both the size and the read map
  // must stop at 100.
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
  // The hole from 4096 to 8191 took no block, so file offset 8192 sits in the second block handed
  // out.
  EXPECT_EQ(read_map(id, 8192, 100), (Pieces{{4096, 100}}));
  ASSERT_TRUE(backend->truncate(id, 20000));
  EXPECT_EQ(read_map(id, 8192, 20000), (Pieces{{4096, 100}})) << "growth is never read back";
}

TEST_F(DeviceAllocatorTest, AShrinkForgetsWhatLayPastTheNewSize) {
  const ContentId id = backend->allocate("").value();
  written(id, 0, 4096);
  ASSERT_TRUE(backend->truncate(id, 100));
  // Neither write map in this test is completed, so the final read can show only the 100 bytes
  // that survived the cut.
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
  // The clone's own block serves the 100 bytes it wrote, and the other 3996 still come from the
  // parent's block at device offset 100.
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{4096, 100}, {100, 3996}}));
  EXPECT_EQ(read_map(parent, 0, 4096), (Pieces{{0, 4096}}));
  EXPECT_EQ(backend->get_physical_extent(clone)->first, 4096u);

  // Shrinking to 50 must also cut the view of the parent's block; otherwise growing back would
  // bring its bytes from 50 on into sight again.
  ASSERT_TRUE(backend->truncate(clone, 50));
  ASSERT_TRUE(backend->truncate(clone, 4096));
  EXPECT_EQ(read_map(clone, 0, 4096), (Pieces{{4096, 50}})) << "the parent's bytes went too";
}

TEST_F(DeviceAllocatorTest, OnlyTheDefaultBranchHasARegion) {
  const ContentId id = backend->allocate("").value();
  // Nothing backs the content yet, so this write map would have to reserve, and branch 5 has
  // nowhere to reserve from. Once the default branch has backed the range, the same call succeeds.
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, true),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)));
  written(id, 0, 10);
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, false), (Pieces{{0, 10}}));
  EXPECT_EQ(backend->blockmap_file(BranchId{5}, id, 0, 10, true), (Pieces{{0, 10}}))
      << "in place needs no region";
}

TEST_F(DeviceAllocatorTest, AFullDeviceRefusesNewSpaceButServesWhatItHas) {
  // Replaces the fixture's device with one of just two blocks, which the first write uses up.
  backend = DeviceAllocatorBackend::create(8192, 4096).value();
  const ContentId id = backend->allocate("").value();
  written(id, 0, 8192);
  EXPECT_EQ(backend->blockmap_file(kDefault, id, 8192, 1, true),
            std::unexpected(FsError(FsErrorKind::NoSpace)));
  // One byte over 8192 needs a third block. The refusal must not leave the size already raised.
  EXPECT_EQ(backend->fallocate(id, false, 0, 8193), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend->get_physical_extent(id)->second, 8192u) << "unchanged";
  // A truncation is a hole, as on a disk: it needs no block until written.
  ASSERT_TRUE(backend->truncate(id, 1 << 30));
  EXPECT_EQ(backend->get_physical_extent(id)->second, std::uint64_t{1} << 30);
  EXPECT_EQ(read_map(id, 8192, 4096), Pieces{}) << "nothing to read there";
  ASSERT_TRUE(backend->truncate(id, 8192));
  // The blocks reserved at the start survive the growth and the cut back, so a full device can
  // still map a rewrite in place.
  EXPECT_EQ(write_map(id, 4096, 4096), (Pieces{{4096, 4096}}));
  EXPECT_EQ(read_map(id, 0, 8192), (Pieces{{0, 8192}}));
}

TEST_F(DeviceAllocatorTest, BytesItCannotKeepAreRefusedNotDropped) {
  EXPECT_EQ(backend->allocate("lost"), std::unexpected(FsError(FsErrorKind::Unsupported)));
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(backend->write(id, 0, "lost"), std::unexpected(FsError(FsErrorKind::Unsupported)));
  EXPECT_EQ(backend->write(id, 0, ""), 0u);
  // An unknown content is reported before the unsupported bytes are, so the caller learns of the
  // wrong id.
  EXPECT_EQ(backend->write(99, 0, "x"), std::unexpected(FsError(FsErrorKind::NotFound)));
  std::array<char, 4> buffer{};
  EXPECT_EQ(backend->read(id, 0, buffer), std::unexpected(FsError(FsErrorKind::Unsupported)));
  EXPECT_TRUE(backend->sync(id, false));
}

TEST_F(DeviceAllocatorTest, UnknownContentsAreErrorsOnlyWhereSomethingWouldChange) {
  EXPECT_EQ(backend->blockmap_file(kDefault, 9, 0, 10, true),
            std::unexpected(FsError(FsErrorKind::NotFound)));
  EXPECT_EQ(read_map(9, 0, 10), Pieces{});
  // A completion for an unknown content is ignored, and must not bring the content into being, as
  // the next check shows.
  backend->complete_io(9, 0, 10);
  EXPECT_EQ(backend->get_physical_extent(9), std::nullopt);
  EXPECT_EQ(backend->clone_cow(9), std::unexpected(FsError(FsErrorKind::NotFound)));
  EXPECT_EQ(backend->seal(9), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST(DeviceAllocatorBackend, BadSizesAreRefused) {
  // The cases are a zero block size, a block size that is no power of two and exceeds the
  // capacity, and a zero capacity.
  for (const auto& [capacity, block] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4096, 0}, {4096, 6144}, {0, 4096}}) {
    EXPECT_EQ(DeviceAllocatorBackend::create(capacity, block),
              std::unexpected(FsError(FsErrorKind::InvalidArgument)))
        << capacity << "/" << block;
  }
}

}  // namespace
}  // namespace quorvelfs_core::device_allocator
