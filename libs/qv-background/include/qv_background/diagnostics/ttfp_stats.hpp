#pragma once
// The summary of a shortcut-to-first-frame measurement: median and nearest-
// rank percentiles over whole microseconds, and the target the median must
// meet.
//
//   const auto stats = QV_TRY(TtfpStats::from_samples(samples));
//   write_diagnostic(ttfp_summary_line(stats));
//   return check_ttfp_target(stats);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qv_base/error_chain.hpp"

namespace qv_background {

// The median the launcher must meet, in microseconds (inclusive).
inline constexpr std::uint64_t kTtfpMedianTargetUs = 10000;

struct TtfpStats {
  // A nanosecond count never exceeds 64 bits in microseconds, so the wider
  // range a sum of two would need is not needed here.
  std::uint64_t median_us = 0;
  std::uint64_t p95_us = 0;
  std::uint64_t p99_us = 0;
  std::size_t samples = 0;

  // Each sample in whole microseconds (a negative one as 0), sorted. The
  // median of an even count is the mean of the middle two, rounded down;
  // p95 and p99 are the elements at ceil(n * 95 / 100) - 1 and
  // ceil(n * 99 / 100) - 1. Fails with "TTFP samples must not be empty".
  [[nodiscard]] static std::expected<TtfpStats, qv_base::ErrorChain> from_samples(
      std::span<const std::chrono::nanoseconds> samples);

  friend bool operator==(const TtfpStats&, const TtfpStats&) = default;
};

// "qv-background measure-ttfp: cycles=<n> median_us=<> p95_us=<> p99_us=<>".
[[nodiscard]] std::string ttfp_summary_line(const TtfpStats& stats);

// Fails with "TTFP median <median> us exceeds M12b L2b/L2c target <= 10000
// us" when the median is above the target.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> check_ttfp_target(const TtfpStats& stats);

}  // namespace qv_background
