#pragma once
// Standard error as one shared resource: every writer of this process takes
// the same lock, so texts written through here never interleave.

#include <string_view>

#include "qv_platform/host_calls.hpp"

namespace qv_platform {

// Writes `bytes` whole to descriptor 2 under the process-wide standard-error
// lock, through `host`.
[[nodiscard]] HostResult<void> write_standard_error(std::string_view bytes,
                                                    HostCalls& host = *posix_host_calls());

}  // namespace qv_platform
