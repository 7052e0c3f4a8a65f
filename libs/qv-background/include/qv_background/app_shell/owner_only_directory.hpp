#pragma once
// The directory beside the daemon's pid file holds the single-instance
// lock. Were it writable by others, another local user could make the lock
// file first and hold it, and the launcher would never start ("already
// running"). Whatever this program creates there is the owner's alone.

#include <expected>
#include <filesystem>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

inline constexpr ::mode_t kOwnerOnlyDirectoryMode = 0700;

// Creates the parent of `file` and its missing ancestors, each 0700;
// directories already there are kept as they are. A path without a parent
// needs nothing. Fails with "creating <dir>" caused by the system's error.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> create_owner_only_parent(
    const std::filesystem::path& file, qv_platform::HostCalls& host);

}  // namespace qv_background
