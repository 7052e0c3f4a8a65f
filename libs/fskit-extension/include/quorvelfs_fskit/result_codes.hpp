#pragma once
// C-interface result codes as the POSIX errors FSKit answers with.

#include <cstdint>
#include <optional>

#include "qv_platform/fskit/error.hpp"

namespace quorvelfs_fskit {

// The POSIX error number for a result code: 0 for success, EIO for a code
// the interface does not define (negative ones included). The interface
// numbers "unsupported" 95 whatever the host's ENOTSUP is.
[[nodiscard]] int posix_error_for_result(std::int32_t result) noexcept;

// No error for 0, else the FSKit error of `posix_error_for_result`.
[[nodiscard]] std::optional<qv_platform::fskit::FsError> qf_result_to_fskit_error(
    std::int32_t result);

// The FSKit error of a call that failed with `result`: EIO should the call
// have answered 0 after all, so a failure never reads as success.
[[nodiscard]] qv_platform::fskit::FsError fskit_error_of(std::int32_t result);

}  // namespace quorvelfs_fskit
