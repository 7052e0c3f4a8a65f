#pragma once
// Standard error as one shared resource: every writer of this process takes
// the same lock, so texts written through here never interleave.

#include <string_view>

#include "qv_platform/call_error.hpp"

namespace qv_platform {

// Writes `bytes` whole to descriptor 2 under the process-wide standard-error
// lock, redoing interrupted and partial writes.
[[nodiscard]] CallResult<void> write_standard_error(std::string_view bytes);

}  // namespace qv_platform
