#pragma once
// Setting one dotted key of a TOML configuration file:
//
//   auto written = config_core::writer::write_config_key(
//       user_file, "background.always-on-voice", toml::value<bool>(true));
//
// The rest of the file keeps its bytes; the file is replaced whole, never
// rewritten in place, and a concurrent writer's change is never lost.

#include <toml++/toml.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace config_core::writer {

[[nodiscard]] std::expected<void, qv_base::ErrorChain> write_config_key(
    qv_platform::HostCalls& host, const std::filesystem::path& path, std::string_view key,
    const toml::node& value);

// The same through the host's own calls.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> write_config_key(
    const std::filesystem::path& path, std::string_view key, const toml::node& value);

}  // namespace config_core::writer
