#pragma once
// How a run of qv-background ends: status 0 on success, else the error
// report ("Error: ...", then its causes) on standard error and status 1.

#include <expected>

#include "qv_base/error_chain.hpp"

namespace qv_background {

[[nodiscard]] int report_exit_status(const std::expected<void, qv_base::ErrorChain>& outcome);

// A command line or environment that could not be read: the error report,
// then a line that points at --help, as the other programs' usage errors
// do; the status stays 1, like every other failure of this program.
[[nodiscard]] int report_usage_error(const qv_base::ErrorChain& error);

}  // namespace qv_background
