#pragma once
// Small types that the configuration schema embeds, with their schemas.

#include <cstdint>
#include <string>

#include "qv_json/value.hpp"

namespace qv_domain_types::history_key_storage {

// "os-store" (the operating system's credential store) or "file" (a key file).
enum class HistoryKeyStorage : std::uint8_t { OsStore, File };
[[nodiscard]] qv_json::Value history_key_storage_schema();

}  // namespace qv_domain_types::history_key_storage

namespace qv_domain_types::experimental_features {

// "gemini" "copilot" "cursor-cli" "goose"
enum class ExperimentalFeature : std::uint8_t { Gemini, Copilot, CursorCli, Goose };
[[nodiscard]] qv_json::Value experimental_feature_schema();

}  // namespace qv_domain_types::experimental_features

namespace qv_domain_types::multi_os {

// "linux" "macos" "windows"
enum class OperatingSystem : std::uint8_t { Linux, Macos, Windows };
// Transport from a fleet leader to a follower: "direct" "connect" "relay".
enum class TransportMethod : std::uint8_t { Direct, Connect, Relay };

// A key/value tag attached to fleet members and selectors.
struct Tag {
  std::string key;
  std::string value;
  friend bool operator==(const Tag&, const Tag&) = default;
};

[[nodiscard]] qv_json::Value operating_system_schema();
[[nodiscard]] qv_json::Value transport_method_schema();
[[nodiscard]] qv_json::Value tag_schema();

}  // namespace qv_domain_types::multi_os
