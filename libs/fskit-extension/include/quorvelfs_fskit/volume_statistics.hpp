#pragma once
// What a volume reports about itself: statistics from the engine, and the
// fixed capabilities, path-configuration limits and deactivation policy.

#include <cstdint>

#include "quorvelfs_fskit/core_calls.hpp"
#include "qv_platform/fskit/statistics.hpp"

namespace quorvelfs_fskit {

inline constexpr std::uint64_t kStatisticsBlockSize = 4096;
// The capacity reported for an engine without a ceiling: 64 GiB.
inline constexpr std::uint64_t kUnlimitedCapacityStandIn = 68719476736;

// The statistics of the engine `core_handle` names (fixed stand-in values,
// with an error line, when there is no engine or its statistics fail).
[[nodiscard]] qv_platform::fskit::StatFsResult volume_statistics_of(CoreCalls& core,
                                                                    std::uint64_t core_handle);

[[nodiscard]] qv_platform::fskit::VolumeCapabilities supported_capabilities();

inline constexpr qv_platform::fskit::PathConfiguration kPathConfiguration{
    .maximum_link_count = 65535,
    .maximum_name_length = 255,
    .restricts_ownership_changes = false,
    .truncates_long_names = false,
    .maximum_xattr_size = 65536,
    .maximum_file_size = UINT64_MAX,
};

inline constexpr qv_platform::fskit::ItemDeactivationOptions kItemDeactivationPolicy{1};

}  // namespace quorvelfs_fskit
