#pragma once
// Texts of durations as the system's messages show them.
//
// Two forms are in use:
//   - the debug form, chosen by magnitude: "15s", "1.5s", "500ms", "2.5µs",
//     "0ns" (whole units, then the exact fractional digits without trailing
//     zeros);
//   - whole and fractional seconds: "15", "0.5", "0.25" (the shortest decimal
//     that reads back as the same double; callers append "s" where their text
//     wants a unit).

#include <chrono>
#include <string>

namespace qv_base {

// The debug form of `duration`. Seconds are used from one second up, then
// milliseconds, microseconds and nanoseconds. Negative durations do not occur
// in the system's messages; they are written with a leading "-".
[[nodiscard]] std::string duration_debug_text(std::chrono::nanoseconds duration);

// `duration` in seconds as a decimal number: the fractional part only when
// there is one ("15", "0.5", "1.25").
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds duration);

}  // namespace qv_base
