#pragma once
// The log targets shared by several files of the engine, so each keeps one
// spelling.

namespace quorvelfs_core::log_targets {

inline constexpr const char* kBranches = "quorvelfs::branches";
inline constexpr const char* kPersistence = "quorvelfs::persistence";

}  // namespace quorvelfs_core::log_targets
