/*
 * Checks a content store that lives in memory, addressed by ids that allocation and cloning hand
 * out. Contents are sparse: holes read as zeros and cost nothing, while the bytes kept are charged
 * against an optional ceiling. The tests follow the usage count and the bytes read back through
 * writes, truncations, punched holes and clones, and pin down which error wins when a request
 * breaks several rules. Failures come back as values, compared with std::unexpected.
 */
#include "quorvelfs_core/storage/in_memory_backend.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvelfs_core::storage {
namespace {

constexpr std::uint64_t kLimit = InMemoryBackend::kMaxContentBytes;

// Reads from offset 0 and shrinks the buffer to the count returned. At most max bytes come back
// and longer content is cut without notice, so tests with larger contents pass a larger max. The
// question marks would show up if the backend counted bytes it did not write.
std::string read_all(InMemoryBackend& backend, ContentId id, std::size_t max = 64) {
  std::string buffer(max, '?');
  const auto count = backend.read(id, 0, buffer);
  EXPECT_TRUE(count.has_value());
  buffer.resize(count.value_or(0));
  return buffer;
}

// With room for 4 bytes, "ab" takes id 1, "abc" would bring usage to 5 and burns id 2, and "cd"
// fills the store as id 3. The refused clone burns id 4, so the next one gets 5. A clone is
// charged in full: 2 + 2 + 2 = 6.
TEST(InMemoryBackend, IdsCountFromOneAndAFailedAllocateConsumesItsId) {
  InMemoryBackend backend(4);
  EXPECT_EQ(backend.allocate("ab"), 1u);
  EXPECT_EQ(backend.allocate("abc"), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend.allocate("cd"), 3u);
  EXPECT_EQ(backend.clone_cow(1), std::unexpected(FsError(FsErrorKind::NoSpace)));
  ASSERT_TRUE(backend.set_capacity_bytes(std::nullopt));
  EXPECT_EQ(backend.clone_cow(1), 5u);
  EXPECT_EQ(backend.usage_bytes(), 6u);
}

TEST(InMemoryBackend, CapacityCountsTheBytesKeptAndShrinkingFreesRoom) {
  InMemoryBackend backend(100);
  const ContentId first = backend.allocate(std::string(60, 'a')).value();
  const ContentId second = backend.allocate(std::string(40, 'b')).value();
  EXPECT_EQ(backend.usage_bytes(), 100u);
  // The store is exactly full at 60 + 40, so one byte more is refused whether it comes from a
  // write, an allocation of 61 bytes over 60, or a new content.
  EXPECT_EQ(backend.write(second, 40, "x"), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend.fallocate(first, false, 0, 61), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(backend.allocate("y"), std::unexpected(FsError(FsErrorKind::NoSpace)));
  EXPECT_EQ(read_all(backend, second, 100), std::string(40, 'b')) << "content unchanged";
  // Growth by truncation is a hole: it keeps no byte, so it needs no room.
  ASSERT_TRUE(backend.truncate(first, 1 << 20));
  EXPECT_EQ(backend.usage_bytes(), 100u);
  // The file is already long enough, but this byte lands in the hole and would have to be kept, so
  // it needs room.
  EXPECT_EQ(backend.write(first, (1 << 20) - 1, "z"),
            std::unexpected(FsError(FsErrorKind::NoSpace)));

  // Cutting the first content to 50 drops the hole and 10 kept bytes. The second content can then
  // use exactly those 10.
  ASSERT_TRUE(backend.truncate(first, 50));
  EXPECT_EQ(backend.usage_bytes(), 90u);
  EXPECT_EQ(backend.write(second, 40, std::string(10, 'c')), 10u);
  EXPECT_EQ(backend.usage_bytes(), 100u);

  // A ceiling below usage is accepted and only refuses growth.
  ASSERT_TRUE(backend.set_capacity_bytes(10));
  EXPECT_EQ(backend.capacity_bytes(), 10u);
  // Usage is 100 under a ceiling of 10, yet the write passes because it replaces bytes that are
  // already kept.
  EXPECT_EQ(backend.write(first, 0, "zz"), 2u);
  ASSERT_TRUE(backend.set_capacity_bytes(std::nullopt));
  EXPECT_EQ(backend.capacity_bytes(), std::nullopt);
}

TEST(InMemoryBackend, WritesPastTheEndFillWithZeros) {
  InMemoryBackend backend;
  const ContentId id = backend.allocate("").value();
  EXPECT_EQ(backend.write(id, 10, "abc"), 3u);
  EXPECT_EQ(read_all(backend, id), std::string(10, '\0') + "abc");
  // The ten bytes of zeros in front are charged as well, since they lie on the same page as the
  // data: 10 + 3 = 13.
  EXPECT_EQ(backend.usage_bytes(), 13u);

  const ContentId empty_write = backend.allocate("").value();
  // An empty write past the end returns 0 but still extends the content to its offset, unlike
  // write() on a POSIX file.
  EXPECT_EQ(backend.write(empty_write, 10, ""), 0u);
  EXPECT_EQ(read_all(backend, empty_write), std::string(10, '\0'));

  std::string buffer(4, '?');
  // The content is 13 bytes long. A read at its end yields 0, not an error, and a read at 11 is
  // short.
  EXPECT_EQ(backend.read(id, 13, buffer), 0u);
  EXPECT_EQ(backend.read(id, 11, buffer), 2u);
  EXPECT_EQ(buffer.substr(0, 2), "bc");
  EXPECT_EQ(backend.read(99, 0, buffer), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST(InMemoryBackend, RefusesPositionsPastTheLargestFileOffsetAsTooLarge) {
  InMemoryBackend backend(0);
  const ContentId id = backend.allocate("").value();
  const auto too_large = std::unexpected(FsError(FsErrorKind::FileTooLarge));
  EXPECT_EQ(kLimit, (std::uint64_t{1} << 63) - 1) << "what off_t holds";
  // The end of the write counts: kLimit + 1 byte is one too far, while kLimit - 1 below ends
  // exactly on the limit and gets as far as the capacity check. An offset beyond the limit is
  // refused even for an empty write.
  EXPECT_EQ(backend.write(id, kLimit, "x"), too_large);
  EXPECT_EQ(backend.write(id, kLimit + 1, ""), too_large);
  EXPECT_EQ(backend.write(id, UINT64_MAX, "x"), too_large);
  // Below the limit the bounds check passes, at 1 TiB as one byte short of
  // it; the capacity of 0 refuses them, so nothing is really allocated.
  const auto no_space = std::unexpected(FsError(FsErrorKind::NoSpace));
  EXPECT_EQ(backend.write(id, std::uint64_t{1} << 40, "x"), no_space);
  EXPECT_EQ(backend.write(id, kLimit - 1, "x"), no_space);
  EXPECT_EQ(backend.truncate(id, kLimit + 1), too_large);
  EXPECT_EQ(backend.truncate(77, kLimit + 1), too_large) << "size is checked before the lookup";
  EXPECT_EQ(backend.fallocate(id, false, kLimit, 1), too_large);
  // The sum of offset and length wraps around here, which is a malformed range and not merely too
  // large a file, hence the different error.
  EXPECT_EQ(backend.fallocate(id, false, UINT64_MAX, 2),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)))
      << "no file has a range that ends past 2^64";
  // Writes look the id up before checking the size, the reverse of truncate above. Callers that
  // tell the two errors apart depend on this order.
  EXPECT_EQ(backend.write(77, kLimit + 1, "x"), std::unexpected(FsError(FsErrorKind::NotFound)))
      << "an unknown id is reported first";
}

// Holes cost no memory, and no room under the ceiling: a content as long as
// the limit, with bytes only at its two ends, is cheap to make, read, clone
// and cut. An allocation keeps its range, and a punched hole gives it back.
TEST(InMemoryBackend, HolesAreStoredSparselyAndChargedNothing) {
  InMemoryBackend backend;
  const ContentId id = backend.allocate("head").value();
  // Bytes are kept in pages from the page's start, so the tail starts one.
  constexpr std::uint64_t kTail = (kLimit - (1 << 16)) & ~std::uint64_t{(1 << 16) - 1};
  // Growing to the limit first leaves one huge hole, and the tail is written into it near the end.
  // Usage is then 4 + 4 bytes.
  ASSERT_TRUE(backend.truncate(id, kLimit));
  ASSERT_EQ(backend.write(id, kTail, "tail"), 4u);
  EXPECT_EQ(backend.usage_bytes(), 8u) << "only the bytes kept count";
  ASSERT_TRUE(backend.fallocate(id, false, 1 << 20, 1 << 20));
  EXPECT_EQ(backend.usage_bytes(), 8u + (1 << 20)) << "an allocation keeps its range";

  const ContentId copy = backend.clone_cow(id).value();
  // Cloning doubles the charge, so usage counts what each content keeps, whether or not the memory
  // behind it is shared.
  EXPECT_EQ(backend.usage_bytes(), 2 * (8u + (1 << 20)));
  std::string bytes(8, '\x7f');
  ASSERT_EQ(backend.read(copy, kTail - 4, bytes), 8u);
  EXPECT_EQ(bytes, std::string(4, '\0') + "tail");
  ASSERT_EQ(backend.read(copy, 1'000'000'000, bytes), 8u);
  EXPECT_EQ(bytes, std::string(8, '\0'));

  // Cutting to 2 drops the tail and the allocated range along with "ad". Growing back to 6 adds a
  // hole, so this content is charged 2 bytes while the copy still holds 8 and its allocation.
  ASSERT_TRUE(backend.truncate(id, 2));
  ASSERT_TRUE(backend.truncate(id, 6));
  EXPECT_EQ(backend.usage_bytes(), 2u + 8u + (1 << 20));
  ASSERT_EQ(backend.read(id, 0, bytes), 6u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("he\0\0\0\0", 6)) << "cut bytes come back as zeros";
  // Punching out the whole copy frees its charge but not its length, which is why the read after
  // it still returns 8 bytes.
  ASSERT_TRUE(backend.fallocate(copy, true, 0, kLimit));
  EXPECT_EQ(backend.usage_bytes(), 2u);
  ASSERT_EQ(backend.read(copy, kTail - 4, bytes), 8u);
  EXPECT_EQ(bytes, std::string(8, '\0')) << "a punched hole reads as zeros";
  ASSERT_TRUE(backend.release(copy));
  ASSERT_TRUE(backend.release(id));
  EXPECT_EQ(backend.usage_bytes(), 0u);
}

// A page keeps room past what it holds, so bytes cut off by a truncation or
// a punched hole stay in memory; whatever later grows the page must show
// zeros there, never them.
TEST(InMemoryBackend, BytesCutOffNeverComeBackWhenThePageGrowsAgain) {
  InMemoryBackend backend;
  const ContentId id = backend.allocate("").value();
  std::string written;
  // Eight appends of 1000 bytes make the page grow step by step, so it has old letters behind
  // whatever a later cut leaves.
  for (char letter = 'a'; letter <= 'h'; ++letter) {
    ASSERT_EQ(backend.write(id, written.size(), std::string(1000, letter)), 1000u);
    written += std::string(1000, letter);
  }
  EXPECT_EQ(read_all(backend, id, 10000), written) << "a page written in small pieces";

  ASSERT_TRUE(backend.truncate(id, 2));
  // Offsets 2 to 4 once held the letter a. The write at 5 grows the page over them, and they must
  // read as zeros.
  ASSERT_EQ(backend.write(id, 5, "X"), 1u);
  EXPECT_EQ(read_all(backend, id), std::string("aa\0\0\0X", 6)) << "a write past a cut end";
  // The hole covers offsets 1 to 10, past the end at 6, and does not lengthen the content. The
  // allocation then grows it to 5000, again over bytes that used to hold letters.
  ASSERT_TRUE(backend.fallocate(id, true, 1, 10));
  ASSERT_TRUE(backend.fallocate(id, false, 0, 5000));
  EXPECT_EQ(read_all(backend, id, 10000), "a" + std::string(4999, '\0'))
      << "an allocation over a punched tail";
  EXPECT_EQ(backend.usage_bytes(), 5000u);

  const ContentId clone = backend.clone_cow(id).value();
  ASSERT_EQ(backend.write(clone, 6000, "Y"), 1u);
  EXPECT_EQ(read_all(backend, clone, 10000), "a" + std::string(5999, '\0') + "Y")
      << "a clone grows as its source does";
}

// Both sides are changed after the clone, one overwritten and one extended, because sharing could
// leak in either direction.
TEST(InMemoryBackend, CloneIsIndependentOfItsSource) {
  InMemoryBackend backend;
  const ContentId source = backend.allocate("original").value();
  const ContentId clone = backend.clone_cow(source).value();
  ASSERT_TRUE(backend.write(clone, 0, "CHANGED!"));
  ASSERT_TRUE(backend.write(source, 8, "+"));
  EXPECT_EQ(read_all(backend, source), "original+");
  EXPECT_EQ(read_all(backend, clone), "CHANGED!");
  EXPECT_EQ(backend.clone_cow(42), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST(InMemoryBackend, FallocateAndCopyRange) {
  InMemoryBackend backend;
  const ContentId id = backend.allocate("abcdef").value();
  ASSERT_TRUE(backend.fallocate(id, true, 10, 5));  // past the end: nothing
  ASSERT_TRUE(backend.fallocate(id, false, 0, 3));  // inside: nothing
  EXPECT_EQ(read_all(backend, id), "abcdef");
  // A hole whose end overflows is cut to the content's end, whereas an allocation with such a
  // range is refused as InvalidArgument.
  ASSERT_TRUE(backend.fallocate(id, true, 4, UINT64_MAX));  // overflow counts as "to the end"
  EXPECT_EQ(read_all(backend, id), std::string("abcd\0\0", 6));
  ASSERT_TRUE(backend.fallocate(id, false, 6, 2));
  EXPECT_EQ(read_all(backend, id).size(), 8u);

  // The checks come in a fixed order: a length of 0 returns at once, then the source is read, and
  // the target is looked up only if there is something to copy. That is why the unknown id 91
  // fails in the third call alone.
  EXPECT_EQ(backend.copy_range(90, 0, 91, 0, 0), 0u) << "length 0 looks nothing up";
  EXPECT_EQ(backend.copy_range(id, 100, 91, 0, 5), 0u) << "source end reached first";
  EXPECT_EQ(backend.copy_range(id, 0, 91, 0, 5), std::unexpected(FsError(FsErrorKind::NotFound)));
  const ContentId other = backend.allocate("xy").value();
  EXPECT_EQ(backend.copy_range(id, 0, other, 4, 3), 3u);
  EXPECT_EQ(read_all(backend, other), std::string("xy\0\0abc", 7));
  // The source range is cut to the 3 bytes that remain after offset 4. They overwrite "xy" and one
  // zero, and the fourth byte stays zero.
  EXPECT_EQ(backend.copy_range(other, 4, other, 0, 100), 3u) << "same content";
  EXPECT_EQ(read_all(backend, other), std::string("abc\0abc", 7));
  EXPECT_EQ(backend.seal(other), FsResult<void>());
  EXPECT_EQ(backend.seal(1234), std::unexpected(FsError(FsErrorKind::NotFound)));
}

TEST(InMemoryBackend, OffersOnlyItsOwnOperations) {
  InMemoryBackend backend;
  // Calls go through the base interface, as they would from code that does not know which backend
  // it has. Operations that need a real file report Unsupported, while the queries for a path or
  // an extent answer with nothing instead of an error.
  StorageBackend& generic = backend;
  EXPECT_EQ(generic.allocate_from_reflink("/etc/hostname"),
            std::unexpected(FsError(FsErrorKind::Unsupported)));
  EXPECT_EQ(generic.open_backing_file_for_passthrough(1, false, false).error(),
            FsErrorKind::Unsupported);
  EXPECT_EQ(generic.get_content_path(1), std::nullopt);
  EXPECT_EQ(generic.get_physical_extent(1), std::nullopt);
  EXPECT_TRUE(generic.sync_written());
  EXPECT_EQ(backend_as<InMemoryBackend>(generic), &backend);
}

}  // namespace
}  // namespace quorvelfs_core::storage
