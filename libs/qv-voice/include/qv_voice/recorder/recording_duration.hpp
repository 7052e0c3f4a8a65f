#pragma once
// How long a recording may last: whole seconds and nanoseconds, both
// unsigned, so that every limit a user can configure fits; std::chrono's
// signed nanosecond ticks would wrap above 2^63 ns (about 292 years).
//
//   RecordingDuration::of_seconds(120)
//   RecordingDuration::of(std::chrono::milliseconds(500))  // {0, 500000000}

#include <chrono>
#include <compare>
#include <cstdint>

namespace qv_voice::recorder {

struct RecordingDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1 000 000 000

  [[nodiscard]] static constexpr RecordingDuration of_seconds(std::uint64_t seconds) {
    return {seconds, 0};
  }
  // A non-negative chrono duration; a negative one counts as zero.
  [[nodiscard]] static constexpr RecordingDuration of(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0)
      return {};
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<std::uint64_t>(whole.count()),
            static_cast<std::uint32_t>((duration - whole).count())};
  }

  [[nodiscard]] constexpr bool is_zero() const { return seconds == 0 && nanoseconds == 0; }

  friend constexpr auto operator<=>(const RecordingDuration&, const RecordingDuration&) = default;
};

}  // namespace qv_voice::recorder
