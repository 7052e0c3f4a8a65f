#pragma once
// The two functions through which the extension makes and ends its engine.

#include <cstdint>
#include <string_view>

#include "quorvelfs_fskit/core_calls.hpp"

namespace quorvelfs_fskit {

// Every engine starts in memory with a 64 MiB ceiling, 1024 open handles,
// 10 branches and 10 snapshots; the text goes to the engine byte for byte.
inline constexpr std::string_view kEngineConfiguration =
    R"({"max_memory_bytes": 67108864, "max_open_handles": 1024, "max_branches": 10, "max_snapshots": 10})";

// A new engine's handle, or 0 when the engine could not be made.
[[nodiscard]] std::uint64_t quorvelfs_bridge_core_create(CoreCalls& core);

// Ends the engine; a handle of 0 does nothing. Returns the C result, which
// callers may ignore.
std::int32_t quorvelfs_bridge_core_destroy(CoreCalls& core, std::uint64_t handle);

}  // namespace quorvelfs_fskit
