#pragma once
// The logging library's own diagnostics. They go straight to standard error,
// one line each, and never through a logging pipeline, which may be the very
// thing that is failing.

#include <functional>
#include <string_view>

namespace qv_logging {

// Writes `message` and a newline to standard error under the standard-error
// lock, redoing interrupted writes; a failure to write is ignored. Messages
// start with "qv-logging: ".
void report_stderr(std::string_view message);

// Where a component of the library sends its reports; report_stderr in
// programs, a recorder in tests.
using Reporter = std::function<void(std::string_view message)>;

}  // namespace qv_logging
