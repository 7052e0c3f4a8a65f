#pragma once
// The [history] table: where the master key of the chat and session history
// may be kept. The history and its key handling live outside this program.

#include <optional>
#include <tuple>

#include "qv_domain_types/vocabulary_schema.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::history {

struct HistoryConfig {
  std::optional<qv_domain_types::history_key_storage::HistoryKeyStorage> key_storage;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::history::HistoryConfig", "The `[history]` configuration section.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "key-storage", &HistoryConfig::key_storage,
      "Where the history's master key may be kept: `os-store` or `file`. Unset: `os-store`.")};
};

}  // namespace qv_config_types::history
