/*
 * Gives a terminating process a last word: one line on standard error and one error record, then
 * the terminate handler that was in place before. The handler gets its text from panic_payload and
 * its line from panic_line, and leaves through the previous handler or abort.
 */
#include "qv_fs_snapshots_daemon/program/crash_report.hpp"

#include <cstdio>
#include <string>

#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/program/args.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {

namespace {

// A C++ exception does not record where it was thrown; the handler can only
// say that the throw site is unknown.
constexpr std::string_view kUnknownLocation = "<unknown>:0:0";

// Set once by install_crash_report before any thread can terminate.
std::terminate_handler previous_handler = nullptr;

[[noreturn]] void report_and_terminate() noexcept {
  // The exception pointer is null when terminate was called with no exception in flight; the
  // payload is then the fixed fallback text.
  const std::string payload = panic_payload(std::current_exception());
  const std::string line = panic_line(kUnknownLocation, payload);
  // Written and flushed ahead of the log record, so the line is out even if logging fails.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  QV_ERROR(log_targets::kDaemon, "DAEMON PANIC — this is a bug, please report it",
           {"operation", "panic"}, {"location", kUnknownLocation}, {"payload", payload});
  if (previous_handler != nullptr)
    previous_handler();
  // Reached without a previous handler, or if that one returns.
  std::abort();
}

}  // namespace

std::string panic_payload(std::exception_ptr thrown) {
  if (!thrown)
    return std::string(kUnknownPanicPayload);
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    // Building a string from a null pointer is undefined, so a thrown null gets the fallback.
    return text != nullptr ? std::string(text) : std::string(kUnknownPanicPayload);
  } catch (...) {
    return std::string(kUnknownPanicPayload);
  }
}

std::string panic_line(std::string_view location, std::string_view payload) {
  std::string line(kDaemonName);
  line.append(" PANIC at ").append(location).append(": ").append(payload).append("\n");
  return line;
}

void install_crash_report() {
  previous_handler = std::set_terminate(report_and_terminate);
}

}  // namespace qv_fs_snapshots_daemon
