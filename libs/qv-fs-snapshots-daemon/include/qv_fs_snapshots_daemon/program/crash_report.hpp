#pragma once
// How the daemon reports its own failures: the crash line for an exception
// nobody caught, and the "Error: …" report of a failed run.
//
//   install_crash_report();   // once, before serving; keeps the previous handler
//   std::cerr << error_report(failure);   // then exit status 1

#include <exception>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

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

// "Error: {message}\n", and when the error wraps others a blank line,
// "Caused by:" and each cause on its own indented line.
[[nodiscard]] std::string error_report(const qv_base::ErrorChain& error);

}  // namespace qv_fs_snapshots_daemon
