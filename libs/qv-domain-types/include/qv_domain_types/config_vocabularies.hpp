#pragma once
// Small types that the configuration schema embeds, with their schemas.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qv_json/fwd.hpp"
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

// JSON spellings in ordinal order: the defaults that follower records carry
// are written with them.
[[nodiscard]] std::span<const std::string_view> operating_system_names();
[[nodiscard]] std::span<const std::string_view> transport_method_names();
[[nodiscard]] std::string_view to_json_name(OperatingSystem os);
[[nodiscard]] std::string_view to_json_name(TransportMethod transport);

// Readers: an enumeration as its spelling; a tag as an object with both keys.
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, OperatingSystem&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TransportMethod&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, Tag&);

}  // namespace qv_domain_types::multi_os
