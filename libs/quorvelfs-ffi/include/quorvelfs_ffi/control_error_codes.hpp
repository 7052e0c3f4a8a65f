#pragma once
// The codes a control response carries for an engine failure. Kept apart
// from the C result codes: the clients of the control file read these,
// and every failure without a code of its own is 5, an I/O error to them.

#include <cstdint>

#include "quorvelfs_core/error.hpp"

namespace quorvelfs_ffi {

[[nodiscard]] std::uint32_t fs_error_to_control_code(quorvelfs_core::FsErrorKind kind);

}  // namespace quorvelfs_ffi
