#pragma once
// The two functions through which the extension makes and ends its engine.

#include <cstdint>
#include <string_view>

#include "quorvelfs_fskit/core_calls.hpp"

namespace quorvelfs_fskit {

// Every engine starts in memory with a 64 MiB ceiling, 1024 open handles
// per user, 10 branches and 10 snapshots; the text goes to the engine byte
// for byte. 1024 is what a process is usually allowed to hold open, and one
// user past it keeps no other from opening; beyond that a handle costs the
// volume memory only (a few hundred bytes; a listing is shared), save one
// reading a lower file in place, which is bounded by the descriptor limit
// besides (quorvelfs_core/vfs/handle_shares.hpp).
inline constexpr std::string_view kEngineConfiguration =
    R"({"max_memory_bytes": 67108864, "max_open_handles": 1024, "max_branches": 10, "max_snapshots": 10})";

// A new engine's handle, or 0 when the engine could not be made.
[[nodiscard]] std::uint64_t quorvelfs_bridge_core_create(CoreCalls& core);

// Ends the engine; a handle of 0 does nothing. Returns the C result, which
// callers may ignore.
std::int32_t quorvelfs_bridge_core_destroy(CoreCalls& core, std::uint64_t handle);

}  // namespace quorvelfs_fskit
