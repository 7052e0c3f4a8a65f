#include "qv_base/duration_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace qv_base {
namespace {

struct Unit {
  std::uint64_t nanos;
  const char* suffix;
};

// Largest unit first; the first one that the duration reaches is used.
constexpr std::array<Unit, 4> kUnits{{
    {1'000'000'000, "s"},
    {1'000'000, "ms"},
    {1'000, "µs"},
    {1, "ns"},
}};

// `whole` units and `remainder` nanoseconds of a unit that is `unit` long,
// written exactly: every significant fractional digit, no trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t remainder, std::uint64_t unit) {
  std::string text = std::to_string(whole);
  if (remainder == 0)
    return text;
  text += '.';
  for (std::uint64_t place = unit / 10; remainder != 0 && place != 0; place /= 10) {
    text += static_cast<char>('0' + remainder / place);
    remainder %= place;
  }
  return text;
}

}  // namespace

std::string duration_debug_text(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  // The magnitude of INT64_MIN does not fit in int64_t, but does in uint64_t.
  const std::uint64_t magnitude = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                            : static_cast<std::uint64_t>(count);
  const std::string sign = count < 0 ? "-" : "";
  for (const Unit& unit : kUnits) {
    if (magnitude >= unit.nanos || unit.nanos == 1) {
      return sign + decimal(magnitude / unit.nanos, magnitude % unit.nanos, unit.nanos) +
             unit.suffix;
    }
  }
  return sign + "0ns";  // not reached: the last unit always matches
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // Fixed notation with no precision gives the shortest text that reads back
  // as the same value, and never an exponent.
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                          std::chars_format::fixed);
  if (error != std::errc{})
    return std::to_string(seconds);
  return {buffer.data(), end};
}

}  // namespace qv_base
