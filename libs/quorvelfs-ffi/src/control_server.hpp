#pragma once
// The file system's control server: the snapshot and branch operations a
// program inside the volume asks for through the control file. Engine
// failures travel inside the response, never as a C result code.

#include <cstdint>
#include <span>

#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_ffi {

// The answer to one encoded request: decoded first, so bytes that do not
// decode are answered "SSZ decode error" whatever the handle; then the
// engine is found ("Invalid filesystem handle" when there is none) and the
// request served or refused by its selector.
[[nodiscard]] quorvelfs_proto::messages::Response answer_control_request(
    EngineHandle handle, std::span<const std::uint8_t> request);

}  // namespace quorvelfs_ffi
