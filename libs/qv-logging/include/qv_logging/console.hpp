#pragma once
// The console pipeline: each record is formatted, redacted and written to
// standard error by the thread that logs it, in one write under the
// standard-error lock, so lines of different threads never interleave.

#include <string_view>

#include "qv_logging/error.hpp"
#include "qv_logging/record_format.hpp"
#include "qv_trace/level.hpp"

namespace qv_logging {

// Installs the console pipeline for `component` as the process's subscriber:
// the filter from qv_trace::kFilterVariable, or default_env_filter_directive
// (level, component); plaintext, coloured when standard error is a terminal
// and NO_COLOR is not set non-empty, or JSON. A process installs one pipeline: a second
// installation fails. (No older logging interface needs bridging into the facade here.)
[[nodiscard]] Result<void> init(std::string_view component, qv_trace::Level level,
                                RecordFormat format);

}  // namespace qv_logging
