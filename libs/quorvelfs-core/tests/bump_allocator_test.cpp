/*
 * Checks a content store that hands out runs of whole 4096-byte blocks from one backing file of
 * fixed capacity. Tests build a backend over a file in the fixture's scratch directory, allocate
 * contents, then compare what the store reports (extents as file offset and byte length, and the
 * offset where the next run starts) with the bytes read back. Growth within a run leaves the
 * extent where it is, while growth past it takes a new run at the bump offset. Refusals come back
 * as error values, so they are compared like results.
 */
#include "quorvelfs_core/bump_allocator/backend.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::bump_allocator {
namespace {

namespace fs = std::filesystem;
using Extent = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

class BumpAllocatorTest : public ::testing::Test {
 protected:
  // The default of 1 MiB is 256 blocks, enough that only tests passing a small capacity can run
  // out. A failed setup throws from value().
  std::shared_ptr<BumpAllocatorBackend> make(std::uint64_t capacity = 1 << 20) {
    return BumpAllocatorBackend::from_size(backing(), capacity, 4096).value();
  }
  [[nodiscard]] fs::path backing() const { return scratch_.path() / "backing.raw"; }
  static std::string read_all(BumpAllocatorBackend& backend, ContentId id) {
    // Prefilled with '?' so bytes the backend counts but never stores show up in a comparison.
    // Contents over 16384 bytes would come back cut short.
    std::string bytes(1 << 14, '?');
    bytes.resize(backend.read(id, 0, bytes).value());
    return bytes;
  }

  qv_testkit::TempDir scratch_{"qv-bump"};
};

TEST_F(BumpAllocatorTest, ContentsTakeWholeBlocksOneAfterTheOther) {
  const auto backend = make();
  const ContentId first = backend->allocate("a").value();
  const ContentId second = backend->allocate("b").value();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(backend->get_physical_extent(first), (Extent{{0, 1}}));
  // The first content holds one byte but owns its whole block, so the second starts at 4096, not
  // at 1.
  EXPECT_EQ(backend->get_physical_extent(second), (Extent{{4096, 1}}));
  EXPECT_EQ(backend->bump_offset(), 8192u);
  EXPECT_EQ(backend->get_physical_extent(99), std::nullopt);
}

TEST_F(BumpAllocatorTest, AnEmptyContentReservesNothingUntilItsFirstWrite) {
  const auto backend = make();
  const ContentId id = backend->allocate("").value();
  EXPECT_EQ(backend->get_physical_extent(id), (Extent{{0, 0}}));
  EXPECT_EQ(backend->bump_offset(), 0u);
  ASSERT_EQ(backend->write(id, 0, "0123456789"), 10u);
  EXPECT_EQ(backend->bump_offset(), 4096u);
}

TEST_F(BumpAllocatorTest, AContentGrowsInPlaceUpToItsRunThenMoves) {
  const auto backend = make();
  const ContentId id = backend->allocate(std::string(100, 'x')).value();
  // 4000 + 96 is exactly 4096, the end of the block, so the run need not move. The write also
  // leaves a hole from 100 to 3999.
  ASSERT_EQ(backend->write(id, 4000, std::string(96, 'y')), 96u);
  EXPECT_EQ(backend->get_physical_extent(id), (Extent{{0, 4096}}));
  // One byte more makes 4097, which needs two blocks. The new run starts at 4096 and the old block
  // is not reused, so the bump offset ends at 12288.
  ASSERT_EQ(backend->write(id, 4096, "z"), 1u);
  EXPECT_EQ(backend->get_physical_extent(id), (Extent{{4096, 4097}}));
  EXPECT_EQ(backend->bump_offset(), 4096u + 8192u);
  const std::string bytes = read_all(*backend, id);
  EXPECT_EQ(bytes.substr(0, 100), std::string(100, 'x'));
  EXPECT_EQ(bytes.substr(100, 3900), std::string(3900, '\0'));
  EXPECT_EQ(bytes.substr(4000), std::string(96, 'y') + "z");
}

TEST_F(BumpAllocatorTest, OldBytesLeftByAShrinkNeverShowAgain) {
  const auto backend = make();
  const ContentId id = backend->allocate(std::string(200, 'o')).value();
  ASSERT_TRUE(backend->truncate(id, 10));
  // Bytes 10 to 199 still belonged to the old text. Writing at 100 brings 10 to 99 back inside the
  // length, and they must read as zeros, not 'o'.
  ASSERT_EQ(backend->write(id, 100, "fresh"), 5u);
  EXPECT_EQ(read_all(*backend, id), std::string(10, 'o') + std::string(90, '\0') + "fresh");
  ASSERT_TRUE(backend->truncate(id, 0));
  // The same rule when truncate, not a write, does the growing.
  ASSERT_TRUE(backend->truncate(id, 105));
  EXPECT_EQ(read_all(*backend, id), std::string(105, '\0'));
}

TEST_F(BumpAllocatorTest, AFullFileRefusesNewRunsButKeepsServingOldOnes) {
  const auto backend = make(8192);
  const ContentId first = backend->allocate("a").value();
  ASSERT_TRUE(backend->allocate("b"));
  EXPECT_EQ(backend->allocate("c"), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend->allocate(""), 4u) << "the failed allocate consumed id 3";
  EXPECT_EQ(backend->clone_cow(first), std::unexpected(FsError(FsErrorKind::NoSpace)));
  // Offset 4096 lies just past the first block, so this write needs a larger run; 4095 is that
  // block's last byte and needs none.
  EXPECT_EQ(backend->write(first, 4096, "x"), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend->write(first, 4095, "x"), 1u) << "in place still works";
  // Rounding 2^64 - 1 up to whole blocks would wrap to 0, so the size must be refused and not
  // taken as a tiny one.
  EXPECT_EQ(backend->reserve(~std::uint64_t{0}), std::unexpected(FsError(FsErrorKind::NoSpace)));
}

TEST_F(BumpAllocatorTest, EmptyOperationsLookNothingUp) {
  const auto backend = make();
  EXPECT_EQ(backend->write(77, 5, ""), 0u);
  EXPECT_EQ(backend->copy_range(77, 0, 78, 0, 0), 0u);
  // Offset plus length wraps past 2^64. The range is checked before the id, or the unknown 77
  // would give NotFound as it does below.
  EXPECT_EQ(backend->write(77, ~std::uint64_t{0}, "xy"),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)));
  EXPECT_EQ(backend->write(77, 0, "x"), std::unexpected(FsError(FsErrorKind::NotFound)));
  EXPECT_EQ(backend->seal(77), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST_F(BumpAllocatorTest, TheBytesReachTheBackingFileOnSync) {
  const auto backend = make(8192);
  const ContentId id = backend->allocate("persisted").value();
  ASSERT_TRUE(backend->sync(id, true));
  std::ifstream in(backing(), std::ios::binary);
  std::string head(9, '\0');
  in.read(head.data(), 9);
  EXPECT_EQ(head, "persisted");
  // The file has its full capacity from the start, though only one block is in use.
  EXPECT_EQ(fs::file_size(backing()), 8192u);
  struct ::stat status {};
  ASSERT_EQ(::stat(backing().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(BumpAllocatorTest, AFailedFlushIsAnIoErrorNamingTheFile) {
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  const auto backend = BumpAllocatorBackend::from_size(backing(), 4096, 4096, twin).value();
  twin->fail_next(qv_platform::HostCall::Msync, EIO);
  // Ids start at 1 and nothing is allocated, yet id 0 gets as far as the flush and reports its
  // failure.
  const auto synced = backend->sync(0, false);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind(), FsErrorKind::Io);
  EXPECT_EQ(synced.error().path(), backing().string());
}

TEST_F(BumpAllocatorTest, OpeningAnExistingFileTakesItsLengthAsTheCapacity) {
  std::ofstream(backing()).close();
  EXPECT_EQ(BumpAllocatorBackend::open(backing(), 4096),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)))
      << "an empty file";
  fs::resize_file(backing(), 12288);
  const auto backend = BumpAllocatorBackend::open(backing(), 4096).value();
  EXPECT_EQ(backend->capacity(), 12288u);
  EXPECT_EQ(fs::file_size(backing()), 12288u) << "never truncated";
  const auto missing = BumpAllocatorBackend::open(scratch_.path() / "missing", 4096);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FsErrorKind::Io);
}

TEST_F(BumpAllocatorTest, BadSizesAreRefusedBeforeAnyFileIsMade) {
  // Zero is no block size, 3 and 4097 neither divide 4096 nor are powers of two, and the last case
  // has no capacity.
  const struct {
    std::uint64_t capacity;
    std::uint64_t block_size;
  } cases[] = {{4096, 0}, {4096, 3}, {4096, 4097}, {0, 4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(BumpAllocatorBackend::from_size(backing(), c.capacity, c.block_size),
              std::unexpected(FsError(FsErrorKind::InvalidArgument)))
        << c.capacity << "/" << c.block_size;
    EXPECT_FALSE(fs::exists(backing()));
  }
  // Passes the argument checks, so the failure comes from the host and is Io, not InvalidArgument.
  const auto huge = BumpAllocatorBackend::from_size(backing(), ~std::uint64_t{0}, 4096);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), FsErrorKind::Io);
}

}  // namespace
}  // namespace quorvelfs_core::bump_allocator
