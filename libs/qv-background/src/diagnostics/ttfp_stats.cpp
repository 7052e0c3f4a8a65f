/*
 * Condenses the measured times into a median and two high percentiles, words them as a summary
 * line and checks the median against the target.
 */
#include "qv_background/diagnostics/ttfp_stats.hpp"

#include <algorithm>
#include <vector>

namespace qv_background {
namespace {

// The index of the nearest-rank percentile `percent` among `count` sorted
// values (count > 0).
std::size_t nearest_rank_index(std::size_t count, std::size_t percent) {
  // Adding 99 rounds the division up. For 20 values the 95th percentile has rank (1900 + 99) / 100
  // = 19, index 18; for a single value the rank is 1, index 0.
  const std::size_t rank = (count * percent + 99) / 100;
  return rank == 0 ? 0 : rank - 1;
}

// (a + b) / 2 rounded down, without the sum overflowing.
std::uint64_t mean_rounded_down(std::uint64_t a, std::uint64_t b) {
  // Halving first drops a half from each odd value; the last term puts back 1 when both are odd: 3
  // and 5 give 1 + 2 + 1 = 4.
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

}  // namespace

std::expected<TtfpStats, qv_base::ErrorChain> TtfpStats::from_samples(
    std::span<const std::chrono::nanoseconds> samples) {
  if (samples.empty())
    return std::unexpected(qv_base::ErrorChain("TTFP samples must not be empty"));

  std::vector<std::uint64_t> micros;
  micros.reserve(samples.size());
  for (const std::chrono::nanoseconds sample : samples) {
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(sample).count();
    // Negative times become 0, since the cast to unsigned would turn them into huge values.
    micros.push_back(whole < 0 ? 0 : static_cast<std::uint64_t>(whole));
  }
  std::ranges::sort(micros);

  const std::size_t n = micros.size();
  const std::uint64_t median =
      n % 2 == 1 ? micros[n / 2] : mean_rounded_down(micros[n / 2 - 1], micros[n / 2]);
  return TtfpStats{.median_us = median,
                   .p95_us = micros[nearest_rank_index(n, 95)],
                   .p99_us = micros[nearest_rank_index(n, 99)],
                   .samples = n};
}

std::string ttfp_summary_line(const TtfpStats& stats) {
  return "qv-background measure-ttfp: cycles=" + std::to_string(stats.samples) +
         " median_us=" + std::to_string(stats.median_us) +
         " p95_us=" + std::to_string(stats.p95_us) + " p99_us=" + std::to_string(stats.p99_us);
}

std::expected<void, qv_base::ErrorChain> check_ttfp_target(const TtfpStats& stats) {
  // Only the median is judged, and a value equal to the target passes.
  if (stats.median_us <= kTtfpMedianTargetUs)
    return {};
  return std::unexpected(qv_base::ErrorChain("TTFP median " + std::to_string(stats.median_us) +
                                             " us exceeds M12b L2b/L2c target <= 10000 us"));
}

}  // namespace qv_background
