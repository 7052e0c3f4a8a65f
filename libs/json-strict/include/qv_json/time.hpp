#pragma once
// Instants written as RFC 3339 texts, read leniently and normalised to UTC.
//
// Accepted: "2025-03-01T10:00:00Z", "2025-03-01 10:00:00.5+02:00",
// "2025-03-01t10:00:00.123456789 utc", "2025-03-01T10:00:00 +0200". The date
// and time may be separated by "T", "t" or a space; the seconds may carry a
// fraction (digits beyond the ninth are dropped); blanks may stand before and
// after the offset; the offset is "Z", "z", "UTC" in any case, or a signed
// hours-and-minutes offset. A second of 60 (a leap second) is kept as the
// next instant. Everything else is refused with the date parser's message:
// "premature end of input", "input contains invalid characters", "input is
// out of range", "trailing input".

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_json {

// An instant in UTC with nanosecond resolution. Seconds are counted from the
// Unix epoch and may be negative; `nanoseconds` is always below 2 * 10^9
// only for the leap-second case, below 10^9 otherwise.
struct UtcTimestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;

  // Nanoseconds since the epoch; exact for years 1678 to 2261.
  [[nodiscard]] std::int64_t unix_nanoseconds() const noexcept {
    return unix_seconds * 1'000'000'000 + nanoseconds;
  }

  friend auto operator<=>(const UtcTimestamp&, const UtcTimestamp&) = default;
};

[[nodiscard]] std::expected<UtcTimestamp, qv_base::ErrorChain> parse_rfc3339_lenient(
    std::string_view text);

// "2025-03-01T08:00:00Z", with a fraction of up to nine digits when non-zero
// (trailing zeros dropped).
[[nodiscard]] std::string format_rfc3339_utc(const UtcTimestamp& timestamp);

}  // namespace qv_json
