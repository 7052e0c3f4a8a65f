// Kernel-offloaded I/O on an engine that places file data on a device: the
// kernel asks where a range lies, moves the bytes itself, and reports the
// transfer done.

#include <array>
#include <utility>
#include <vector>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

// The same size is given to the device allocator in SetUp(), so offsets and lengths built from it
// fall on block boundaries.
constexpr std::uint64_t kBlock = 4096;
constexpr std::int32_t kRead = 0;
constexpr std::int32_t kWrite = 1;

using Extents = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Each test has a device allocator and an empty, closed file "/f". A write goes in two steps:
// map() with kWrite obtains device space, and complete() reports the bytes as transferred, after
// which map() with kRead shows the range. No data is moved here; the tests look at the extents and
// result codes.
class OffloadedIoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(qf_init_device_allocator(handle_, 1 << 20, kBlock), 0);
    std::uint64_t file = 0;
    ASSERT_EQ(qf_open(handle_, kPid, "/f", R"({"write":true,"create":true})", &file), 0);
    ASSERT_EQ(qf_close(handle_, kPid, file), 0);
  }

  // The map of a range, with the result code through `result`.
  Extents map(std::uint64_t offset, std::uint64_t length, std::int32_t write,
              std::uint32_t capacity = 32, std::int32_t* result = nullptr,
              const char* branch = "default", const char* path = "/f") {
    // The array holds 32 extents whatever capacity is passed on, so a caller must not ask for more
    // than 32.
    std::array<QfBlockExtent, 32> extents{};
    std::uint32_t count = 99;
    const std::int32_t code = qf_blockmap_file(handle_, branch, path, offset, length, write,
                                               extents.data(), capacity, &count);
    // A caller that passes no result pointer expects success, so any other code fails the test
    // here.
    if (result != nullptr)
      *result = code;
    else
      EXPECT_EQ(code, 0);
    Extents mapped;
    // On failure the loop does not run and the map comes back empty, so count, which starts at 99,
    // is not trusted as a number of extents.
    for (std::uint32_t i = 0; code == 0 && i < count; ++i)
      mapped.emplace_back(extents[i].device_offset, extents[i].length);
    return mapped;
  }

  // ASSERT_EQ leaves this helper alone; the calling test carries on after a failure.
  void complete(std::uint64_t offset, std::uint64_t length) {
    ASSERT_EQ(qf_complete_io(handle_, "default", "/f", offset, length, kWrite), 0);
  }
};

TEST_F(OffloadedIoTest, AWrittenRangeMapsForReadingOnceTheTransferCompletes) {
  const Extents written = map(0, 3 * kBlock, kWrite);
  ASSERT_EQ(written, (Extents{{0, 3 * kBlock}}));
  EXPECT_EQ(map(0, 3 * kBlock, kRead), Extents{}) << "nothing readable before completion";
  complete(0, 3 * kBlock);
  EXPECT_EQ(map(0, 3 * kBlock, kRead), written);
  Record record;
  ASSERT_EQ(getattr("/f", record), 0);
  // Completion also moves the end of the file: three blocks of 4096 make 12288 bytes.
  EXPECT_EQ(record.size, 3 * kBlock);
  EXPECT_EQ(qf_complete_io(handle_, "default", "/f", 0, 3 * kBlock, kRead), 0);

  // Any non-zero flag writes: the range is already backed, so it is
  // overwritten in place.
  EXPECT_EQ(map(0, kBlock, -7), (Extents{{0, kBlock}}));
}

TEST_F(OffloadedIoTest, OnlyAsManyExtentsAsTheCallerHasRoomFor) {
  // Blocks written last to first lie on the device in reverse, so the read
  // map needs one extent per block.
  for (std::uint64_t block = 20; block-- > 0;) {
    // The loop condition decrements before the body runs, so block goes from 19 down to 0.
    // Completing each block before mapping the next makes all 20 readable for the map that
    // follows.
    ASSERT_EQ(map(block * kBlock, kBlock, kWrite).size(), 1u);
    complete(block * kBlock, kBlock);
  }
  const Extents all = map(0, 20 * kBlock, kRead);
  ASSERT_EQ(all.size(), 20u);
  // With room for 16 of the 20 extents the call still succeeds and gives the first 16 in file
  // order; the shortfall is not reported as an error.
  EXPECT_EQ(map(0, 20 * kBlock, kRead, 16), Extents(all.begin(), all.begin() + 16));

  // One element is kept so that the pointer is not null, which would be refused with 22. A
  // capacity of 0 is valid and must set count to 0.
  std::array<QfBlockExtent, 1> none{};
  std::uint32_t count = 99;
  EXPECT_EQ(
      qf_blockmap_file(handle_, "default", "/f", 0, 20 * kBlock, kRead, none.data(), 0, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(OffloadedIoTest, TheBranchIsDefaultOrALowercaseId) {
  const auto branch = make_branch();
  std::int32_t result = -1;
  static_cast<void>(map(0, kBlock, kRead, 32, &result, branch.to_string().c_str()));
  EXPECT_EQ(result, 0);
  // The id's hex text ends in "c", so changing the last character gives a string that differs from
  // a well-formed id in letter case alone.
  std::string upper = quorvelfs_core::BranchId{0xabc}.to_string();
  upper.back() = 'C';
  for (const std::string& bad : {std::string("Default"), std::string("DEFAULT"), upper,
                                 std::string("0000000000000ab"), std::string("")}) {
    SCOPED_TRACE(bad);
    static_cast<void>(map(0, kBlock, kRead, 32, &result, bad.c_str()));
    EXPECT_EQ(result, 22);
    // Completion must apply the same rule to branch names as mapping does.
    EXPECT_EQ(qf_complete_io(handle_, bad.c_str(), "/f", 0, kBlock, kWrite), 22);
  }
}

TEST_F(OffloadedIoTest, FailuresAndArgumentChecks) {
  std::int32_t result = -1;
  static_cast<void>(map(0, kBlock, kWrite, 32, &result, "default", "/missing"));
  EXPECT_EQ(result, 2);
  EXPECT_EQ(qf_complete_io(handle_, "default", "/missing", 0, kBlock, kWrite), 2);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/dir", 0755), 0);
  static_cast<void>(map(0, kBlock, kWrite, 32, &result, "default", "/dir"));
  EXPECT_EQ(result, 22) << "a directory has no file content";

  std::array<QfBlockExtent, 1> extents{};
  std::uint32_t count = 0;
  // Every argument has a valid value in some call, and each call below spoils one of them, so the
  // 22 it expects can be traced to that argument.
  const auto blockmap = [&](std::uint64_t handle, const char* branch, const char* path,
                            QfBlockExtent* into, std::uint32_t* out_count) {
    return qf_blockmap_file(handle, branch, path, 0, kBlock, kRead, into, 1, out_count);
  };
  EXPECT_EQ(blockmap(handle_, nullptr, "/f", extents.data(), &count), 22);
  EXPECT_EQ(blockmap(handle_, "default", nullptr, extents.data(), &count), 22);
  EXPECT_EQ(blockmap(handle_, "default", "/f", nullptr, &count), 22);
  EXPECT_EQ(blockmap(handle_, "default", "/f", extents.data(), nullptr), 22);
  EXPECT_EQ(blockmap(handle_, "default", "/\xff", extents.data(), &count), 22);
  EXPECT_EQ(blockmap(handle_ + 1000, "default", "/f", extents.data(), &count), 22);
  EXPECT_EQ(qf_complete_io(handle_ + 1000, "default", "/f", 0, kBlock, kWrite), 22);
  EXPECT_EQ(qf_complete_io(handle_, "default", nullptr, 0, kBlock, kWrite), 22);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
