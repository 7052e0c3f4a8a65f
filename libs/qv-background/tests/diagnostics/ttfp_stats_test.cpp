/*
 * Pins the arithmetic behind the latency summary: samples in nanoseconds become a median, two
 * percentiles and a count in whole microseconds, which then feed the summary line and the check
 * against the target. Empty input and a median over the target are errors, not special values.
 */
#include "qv_background/diagnostics/ttfp_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qv_background {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TtfpStats, MedianAndNearestRankPercentiles) {
  const struct {
    const char* name;
    std::vector<nanoseconds> samples;
    // In the order median, p95, p99, count. For four samples the 95th percentile has rank 0.95 * 4
    // = 3.8, rounded up to 4, hence the largest. Samples are cut to microseconds before they are
    // averaged: 1999 ns and 999 ns become 1 and 0, whose mean rounds down to 0, while the mean of
    // the raw values would give 1.
    TtfpStats stats;
  } cases[] = {
      {"OneSample", {microseconds(1500)}, {1500, 1500, 1500, 1}},
      {"EvenCountMeanOfTheMiddleTwo",
       {milliseconds(4), milliseconds(1), milliseconds(3), milliseconds(2)},
       {2500, 4000, 4000, 4}},
      {"MeanRoundedDown", {microseconds(1), microseconds(2)}, {1, 2, 2, 2}},
      {"SubMicrosecondPartsAreCutOff", {nanoseconds(1999), nanoseconds(999)}, {0, 1, 1, 2}},
      {"NegativeCountsAsZero", {nanoseconds(-5), microseconds(3), microseconds(9)}, {3, 9, 9, 3}},
  };
  for (const auto& test : cases) {
    const auto stats = TtfpStats::from_samples(test.samples);
    ASSERT_TRUE(stats) << test.name;
    EXPECT_EQ(*stats, test.stats) << test.name;
  }
}

TEST(TtfpStats, OfAHundredP95IsThe95thAndP99The99thSmallest) {
  std::vector<nanoseconds> samples;
  for (int i = 1; i <= 100; ++i)
    samples.push_back(microseconds(i * 10));
  // A fixed seed keeps the order the same on every run, and the shuffle shows that the samples
  // need not arrive sorted.
  std::ranges::shuffle(samples, std::mt19937(7));
  const auto stats = TtfpStats::from_samples(samples);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->p95_us, 950u);
  EXPECT_EQ(stats->p99_us, 990u);
  // The mean of the 50th and 51st smallest, 500 and 510.
  EXPECT_EQ(stats->median_us, 505u);
  EXPECT_EQ(ttfp_summary_line(*stats),
            "qv-background measure-ttfp: cycles=100 median_us=505 p95_us=950 p99_us=990");
}

TEST(TtfpStats, NoSamplesIsAnError) {
  const auto stats = TtfpStats::from_samples({});
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().text(), "TTFP samples must not be empty");
}

TEST(TtfpStats, TheMedianTargetIsInclusive) {
  EXPECT_TRUE(check_ttfp_target({.median_us = 10000}));
  const auto over = check_ttfp_target({.median_us = 10001});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "TTFP median 10001 us exceeds M12b L2b/L2c target <= 10000 us");
}

}  // namespace
}  // namespace qv_background
