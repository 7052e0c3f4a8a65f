#pragma once
// Whole numbers and durations of the command line's diagnostic options.
//
//   parse_usize("--measure-ttfp-cycles", "20", 1)            == 20
//   parse_duration_millis("--measure-ttfp-timeout-ms", "0", Millis{1})
//       fails with "--measure-ttfp-timeout-ms must be at least 1 ms"
//
// Unlike the voice settings these do not trim: " 5" is no number. One
// leading "+" is allowed, a "-" never. Durations are unsigned counts, so
// every value that fits 64 bits is representable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv_background/environment.hpp"

namespace qv_background {

using Millis = std::chrono::duration<std::uint64_t, std::milli>;
using Seconds = std::chrono::duration<std::uint64_t>;

// "<name> must be <what>", caused by `reason` (why `text` is no unsigned
// decimal), caused in turn by the text as given and the form a count takes,
// so that "invalid digit found in string" still says which value and what
// would do.
[[nodiscard]] qv_base::ErrorChain not_a_count(std::string_view name, std::string_view what,
                                              std::string_view text, std::string_view reason);

// Whether a value equal to the minimum is still allowed.
enum class MinimumBound : std::uint8_t { Inclusive, Exclusive };

// Fails with "<name> must be an integer" (not_a_count) or
// "<name> must be at least <minimum>".
[[nodiscard]] SettingResult<std::size_t> parse_usize(std::string_view name, std::string_view text,
                                                     std::size_t minimum);

// Fails with "<name> must be an integer number of milliseconds"
// (not_a_count) or "<name> must be at least <minimum> ms".
[[nodiscard]] SettingResult<Millis> parse_duration_millis(std::string_view name,
                                                          std::string_view text, Millis minimum);

// Fails with "<name> must be an integer number of seconds" (not_a_count),
// "<name> must be at least <minimum> s" or, for an exclusive
// minimum met exactly, "<name> must be greater than <minimum> s".
[[nodiscard]] SettingResult<Seconds> parse_duration_seconds(std::string_view name,
                                                            std::string_view text, Seconds minimum,
                                                            MinimumBound bound);

}  // namespace qv_background
