#pragma once
// Reading a configuration file through the host's calls, so a test can fail
// either step.

#include <expected>
#include <filesystem>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace config_core {

// Whether something exists at `path` (following links). Only "no such
// entry" means absent; any other failure is an error.
[[nodiscard]] qv_platform::HostResult<bool> file_exists(qv_platform::HostCalls& host,
                                                        const std::filesystem::path& path);

enum class TextReadFailure : std::uint8_t { Unreadable, NotUtf8 };

// The whole file as text; fails when it cannot be opened or read, or is not
// UTF-8.
[[nodiscard]] std::expected<std::string, TextReadFailure> read_utf8_file(
    qv_platform::HostCalls& host, const std::filesystem::path& path);

}  // namespace config_core
