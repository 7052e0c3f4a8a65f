#pragma once
// One control request carried to a mounted volume and its response brought
// back, through the volume's control file or its "user.qfs.rpc" attribute.
// Both carry the same frames: a 32-bit little-endian length, then an SSZ
// control message.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvelfs_ctl/command_line.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_ctl {

inline constexpr std::string_view kControlFile = ".quorvelfs/control";
inline constexpr std::string_view kControlAttribute = "user.qfs.rpc";

// The SSZ response to the SSZ `request`, or what failed, down to the system
// call and its path: a MOUNT that holds no control file is no volume, a
// refusal (EACCES) names the uid who may drive the volume, and a response
// frame of length 0 says the volume obtained no response.
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> exchange(
    qv_platform::HostCalls& host, const std::filesystem::path& mount, Channel channel,
    std::string_view request);

}  // namespace quorvelfs_ctl
