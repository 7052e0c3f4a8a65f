#pragma once
// How the daemon reports an exception nobody caught. (The "Error: …"
// report of a failed run is qv_base/error_report.hpp.)
//
//   install_crash_report();   // once, before serving; keeps the previous handler

#include <exception>
#include <string>
#include <string_view>

namespace qv_fs_snapshots_daemon {

inline constexpr std::string_view kUnknownPanicPayload = "unknown panic payload";

// The message an escaping exception carries: what() of a std::exception,
// a thrown string's text, else "unknown panic payload".
[[nodiscard]] std::string panic_payload(std::exception_ptr thrown);

// "qv-fs-snapshots-daemon PANIC at {location}: {payload}\n"
[[nodiscard]] std::string panic_line(std::string_view location, std::string_view payload);

// Replaces the terminate handler: on an uncaught exception it writes the
// panic line to standard error, emits the error event "DAEMON PANIC — this
// is a bug, please report it", then calls the handler it replaced.
void install_crash_report();

}  // namespace qv_fs_snapshots_daemon
