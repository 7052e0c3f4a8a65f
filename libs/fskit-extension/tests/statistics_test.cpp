// Volume statistics from the engine's record and capacity.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extension_fixture.hpp"
#include "quorvelfs_fskit/volume_statistics.hpp"

namespace quorvelfs_fskit::testing {
namespace {

// The ceiling value that means no limit. The table expects 16777216 blocks of 4096 bytes for it,
// which is 64 GiB, the same total as for a reported capacity of 0.
constexpr std::uint64_t kNoCeiling = UINT64_MAX;

// Lays out the engine's 28-byte record: three 32-bit counts at 0, 4 and 8, then two 64-bit sizes
// at 12 and 20. The size at 12 is not 8-byte aligned, so the fields are written byte by byte and
// not through a struct.
std::array<std::uint8_t, 28> stats_record(std::uint32_t open_handles, std::uint64_t memory,
                                          std::uint64_t spilled) {
  std::array<std::uint8_t, 28> record{};
  // Least significant byte first: 1500 handles (0x5DC) become DC 05 00 00 from offset 8. Nothing
  // checks the bounds, so `at + width` must stay within 28.
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 3, 4);  // branches
  put(4, 2, 4);  // snapshots
  put(8, open_handles, 4);
  put(12, memory, 8);
  put(20, spilled, 8);
  return record;
}

TEST_F(ExtensionFixture, StatisticsFollowTheEnginesCapacityUseAndHandles) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  struct Case {
    std::string name;
    std::uint64_t capacity;
    std::uint32_t open_handles;
    std::uint64_t memory;
    std::uint64_t spilled;
    std::uint64_t total_blocks;
    std::uint64_t available_blocks;
    std::uint64_t total_files;
    std::uint64_t free_files;
  };
  // Blocks are capacity / 4096, and available blocks come from what memory and spill leave: 40960
  // - (4096 + 8192) = 28672, or 7 of 10. Files are ten per open handle but at least 10000, less
  // the open ones: 1500 handles give 15000 and 13500. In the last row a wrapped sum would be 4 and
  // leave one block available, so the expected 0 shows that the sum must not wrap.
  const std::vector<Case> table = {
      {"no ceiling", kNoCeiling, 0, 0, 0, 16777216, 16777216, 10000, 10000},
      {"no capacity reported", 0, 0, 4096, 0, 16777216, 16777215, 10000, 10000},
      {"memory and spill both count", 40960, 0, 4096, 8192, 10, 7, 10000, 10000},
      {"used beyond capacity", 8192, 0, 10000, 0, 2, 0, 10000, 10000},
      {"partial blocks are dropped", 4095, 0, 0, 0, 0, 0, 10000, 10000},
      {"a thousand handles", 8192, 1000, 0, 0, 2, 2, 10000, 9000},
      {"more handles than the floor", 8192, 1500, 0, 0, 2, 2, 15000, 13500},
      {"a sum past 64 bits", 8192, 0, UINT64_MAX, 5, 2, 0, 10000, 10000},
  };
  for (const Case& c : table) {
    core_.script_capacity(c.capacity);
    core_.script_stats(stats_record(c.open_handles, c.memory, c.spilled));
    const fskit::StatFsResult stats = volume->volume_statistics();
    EXPECT_EQ(stats,
              (fskit::StatFsResult{"QuorvelFS", 4096, 4096, c.total_blocks, c.available_blocks,
                                   c.available_blocks, c.total_files, c.free_files}))
        << c.name;
  }
  // The messages of all rows are collected, so this line is looked for among them; it comes from
  // the row with 1500 handles, and the 3 and 2 from `stats_record`.
  EXPECT_THAT(messages(qv_trace::Level::debug),
              ::testing::Contains("QuorvelFS stats: branches=3, snapshots=2, open_handles=1500, "
                                  "memory=0, spilled=0"));
}

TEST_F(ExtensionFixture, FailingStatisticsAnswerZeroCountsWithoutAskingTheCapacity) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  // Drops the calls made while loading, so that the check for no capacity call covers the
  // statistics request alone.
  core_.clear_calls();
  core_.fail(Call::stats, 22);
  EXPECT_EQ(volume->volume_statistics(),
            (fskit::StatFsResult{"QuorvelFS", 4096, 4096, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(core_.calls_of(Call::capacity_bytes).empty());
  EXPECT_THAT(messages(qv_trace::Level::error),
              ::testing::ElementsAre(
                  "Failed to get QuorvelFS stats, using conservative defaults: error 22"));
}

// Handle 0 means no engine, so the function is called directly, with no volume loaded.
TEST_F(ExtensionFixture, WithoutAnEngineStatisticsAreTheFixedStandIns) {
  EXPECT_EQ(
      volume_statistics_of(core_, 0),
      (fskit::StatFsResult{"QuorvelFS", 4096, 4096, 1000000, 1000000, 1000000, 100000, 100000}));
  EXPECT_THAT(messages(qv_trace::Level::error),
              ::testing::ElementsAre("volumeStatistics: no core handle available, using defaults"));
}

TEST_F(ExtensionFixture, AnInMemoryDeviceReportsItsOwnSize) {
  auto device = std::make_shared<qv_testkit::FakeBlockDevice>(
      qv_testkit::FakeBlockDevice::Geometry{64, 4096});
  // The marker makes the load set the engine's memory limit to the device size, 64 * 4096 = 262144
  // bytes. No capacity is scripted here, so the 64 blocks come from that limit.
  device->set_contents(std::string(kInMemoryBackstoreMarker));
  const auto volume = load(device);
  ASSERT_NE(volume, nullptr);
  const fskit::StatFsResult stats = volume->volume_statistics();
  EXPECT_EQ(stats.total_blocks, 64u);
  EXPECT_EQ(stats.available_blocks, 64u);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
