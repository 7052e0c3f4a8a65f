#pragma once
// The [screen-activity] table: whether screen capture is paused, what it
// never captures beyond the exclusions that are always on, and the two
// opt-in archives.
//
// The consumers resolve it across layers with repository and workspace
// layers only narrowing: they may pause capture but not resume it, and may
// turn the agent-session archive off but not on; only an organisation or
// administrator layer sets organisation-monitored capture. The schema types
// the keys and accepts each in every layer.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::screen_activity {

// [screen-activity.exclusions]
struct ScreenActivityExclusionsConfig {
  std::optional<std::vector<std::string>> deny_apps;
  std::optional<std::vector<std::string>> deny_urls;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::screen_activity::ScreenActivityExclusionsConfig",
      "The `[screen-activity.exclusions]` table: what is never captured.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("deny-apps", &ScreenActivityExclusionsConfig::deny_apps,
                            R"(Applications that are never captured: an application id, a bundle
         id or an application name (on X11 the `WM_CLASS`), matched in any case, `*` matching
         any run of characters.)"),
      qv_json_schema::field("deny-urls", &ScreenActivityExclusionsConfig::deny_urls,
                            R"(Browser windows that are never captured, by URL: `host`,
         `host:port`, `host/path-prefix` or `scheme://host[:port][/path]`; a host covers its
         subdomains.)")};
};

struct ScreenActivityConfig {
  std::optional<bool> paused;
  std::optional<ScreenActivityExclusionsConfig> exclusions;
  std::optional<bool> archive_agent_sessions;
  std::optional<bool> org_monitored;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::screen_activity::ScreenActivityConfig",
                                    "The `[screen-activity]` configuration section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("paused", &ScreenActivityConfig::paused,
                            R"(While true, no capture building block reads the screen. Unset:
         false. A repository or workspace layer may pause capture but never resume it.)"),
      qv_json_schema::field("exclusions", &ScreenActivityConfig::exclusions,
                            R"(What is never captured, beyond the exclusions that are always on:
         secure text fields, private browser windows and capture-protected surfaces.)"),
      qv_json_schema::field("archive-agent-sessions", &ScreenActivityConfig::archive_agent_sessions,
                            R"(Archives agent desktop sessions into the `agent-session` archive,
         per launch or per profile. Unset: off. The launching user's or the organisation's
         choice: a repository, workspace or untrusted layer may turn it off but never on.)"),
      qv_json_schema::field("org-monitored", &ScreenActivityConfig::org_monitored,
                            R"(Enables organisation-monitored capture into the `org-monitored`
         archive. Unset: off. Only an organisation or administrator layer may set it; a
         lower-trust layer can neither enable nor silently disable it.)")};
};

}  // namespace qv_config_types::screen_activity
