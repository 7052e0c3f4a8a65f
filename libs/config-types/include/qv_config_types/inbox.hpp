#pragma once
// The [inbox] table: how the operator's inbox of sessions is ordered, the
// priority of a session created without one and the cache-warm boost.
//
// The priority and the durations are free strings: a layer that fails
// validation is dropped whole, so a misspelt level must not cost every other
// key of its file. The command-line tool's resolver checks them and names the
// layer that holds a bad one.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::inbox {

struct InboxConfig {
  std::optional<std::string> default_priority;
  std::optional<bool> cache_boost;
  std::optional<std::uint64_t> boost_threshold;
  std::optional<std::string> local_boost_threshold;
  std::optional<std::string> recency_window;
  std::optional<std::string> reach_margin;
  std::optional<std::string> notify_before;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::inbox::InboxConfig", "The `[inbox]` configuration section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("default-priority", &InboxConfig::default_priority,
                            R"(The priority of a session created without one: `urgent`, `high`,
         `normal` or `low`. `--priority`, then `QV_PRIORITY`, take precedence over the
         configuration. Unset: `normal`. A free string, so that a misspelt level does not drop
         the rest of its layer; the command-line tool reports it with its layer.)"),
      qv_json_schema::field("cache-boost", &InboxConfig::cache_boost,
                            "Whether the cache-warm boost applies. Unset: true."),
      qv_json_schema::field("boost-threshold", &InboxConfig::boost_threshold,
                            R"(The least stake, in base-input-token equivalents, that earns a
         session the cache-warm boost. Unset: 25000.)"),
      qv_json_schema::field("local-boost-threshold", &InboxConfig::local_boost_threshold,
                            R"(For local inference: the least expected prefill time that earns
         the cache-warm boost, as duration text. Unset: `10s`.)"),
      qv_json_schema::field("recency-window", &InboxConfig::recency_window,
                            R"(How long a session that has just stopped stays boosted: duration
         text, or `off`. Unset: `10m`.)"),
      qv_json_schema::field("reach-margin", &InboxConfig::reach_margin,
                            R"(The time an operator needs to read and answer an inbox item:
         duration text, or `auto`. `auto`, also when unset, is 60 seconds for caches of 10
         minutes or less and 3 minutes for longer ones.)"),
      qv_json_schema::field("notify-before", &InboxConfig::notify_before,
                            R"(How long before a boosted cache's deadline the cache-expiry notice
         `SessionCacheExpiring` is raised: duration text, or `off`. `off`, also when unset,
         raises none.)")};
};

}  // namespace qv_config_types::inbox
