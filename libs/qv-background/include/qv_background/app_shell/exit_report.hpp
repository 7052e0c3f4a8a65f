#pragma once
// How a run of qv-background ends: status 0 on success, else the error
// report ("Error: ...", then its causes) on standard error and status 1.

#include <expected>

#include "qv_base/error_chain.hpp"

namespace qv_background {

[[nodiscard]] int report_exit_status(const std::expected<void, qv_base::ErrorChain>& outcome);

}  // namespace qv_background
