#pragma once
// The system-log categories of the extension, as qv_trace targets.

#include <string_view>

namespace quorvelfs_fskit {

inline constexpr std::string_view kUnaryLog = "quorvelfs_fskit::QuorvelFsUnary";
inline constexpr std::string_view kVolumeLog = "quorvelfs_fskit::QuorvelFsVolume";

}  // namespace quorvelfs_fskit
