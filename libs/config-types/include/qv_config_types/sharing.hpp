#pragma once
// The sharing table: the policy of session share links, the origin they are
// minted against, the audience scope pre-selected and the broadest one
// allowed, and what an external viewer is spared beyond secrets. Minting
// links and redacting streams happen in the service that reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::sharing {

// Ordered from the narrowest reach to the broadest; spelled in snake_case as
// the scope of a share grant is in the share token.
enum class ShareScope : std::uint8_t { OrgMembers, SignedIn, AnyoneWithLink };

constexpr auto schema_enum(ShareScope) {
  return qv_json_schema::enumeration(
      "qv_config_types::sharing::ShareScope",
      R"(The audience scope of a session share link, from the narrowest (`org_members`) to the
         broadest (`anyone_with_link`); spelled as `share_grant.scope` in the share token.)",
      {{"org_members", R"(People of the owning organisation; a share of this scope never leaves
          the organisation's boundary.)"},
       {"signed_in", R"(Any signed-in user of the platform whom the token authorises: a real
          identity by login or single sign-on, beyond the organisation.)"},
       {"anyone_with_link", R"(Anyone who holds the link, anonymous viewers included. The most
          permissive scope: always an explicit opt-in, never a default and never an implicit
          maximum.)"}});
}

// [sharing.redact-categories]. Secrets are always scrubbed for an external
// audience; each flag adds one category, and all are off unless the operator
// opts in.
struct RedactCategories {
  bool file_paths = false;
  bool file_content = false;
  bool tool_output = false;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::sharing::RedactCategories",
      R"(Operator opt-in that extends the redaction of external shares beyond the always-on
         scrub of secrets and credentials to whole content categories. Every flag is off by
         default, so a server that never sets `sharing.redact-categories` keeps secrets-only
         redaction for external audiences. Maps onto the content-redaction settings of the
         service's REST API contract.)");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("file-paths", &RedactCategories::file_paths,
                                       R"(Replace the values of known file-path fields with
         "[FILE_PATH_REDACTED]" in an external viewer's stream.)",
                                       qv_json_schema::Presence::defaulted_in_schema),
                 qv_json_schema::field("file-content", &RedactCategories::file_content,
                                       R"(Replace the values of file-content and body fields with
         "[FILE_CONTENT_REDACTED]" in an external viewer's stream.)",
                                       qv_json_schema::Presence::defaulted_in_schema),
                 qv_json_schema::field("tool-output", &RedactCategories::tool_output,
                                       R"(Replace the values of tool-output fields with
         "[TOOL_OUTPUT_REDACTED]" in an external viewer's stream.)",
                                       qv_json_schema::Presence::defaulted_in_schema)};
};

struct SharingConfig {
  std::optional<std::string> share_base_url;
  std::optional<ShareScope> default_scope;
  std::optional<ShareScope> max_scope;
  RedactCategories redact_categories;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::sharing::SharingConfig",
                                    "The session-sharing configuration section (`sharing.*`).");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("share-base-url", &SharingConfig::share_base_url,
                            R"(An origin for share links of its own, apart from
         `service-base-url`, so that shares can be served from one origin while the application
         lives at another. Unset: links use `service-base-url`.)"),
      qv_json_schema::field("default-scope", &SharingConfig::default_scope,
                            R"(The audience scope pre-selected in the Share control. Unset: the
         narrowest, `org_members`, so that `anyone_with_link` is never the default.)"),
      qv_json_schema::field("max-scope", &SharingConfig::max_scope,
                            R"(The broadest audience scope the operator permits on this server;
         minting a link of a broader scope is refused. Unset: no ceiling beyond the confirmation
         the interface asks for at each mint.)"),
      qv_json_schema::field("redact-categories", &SharingConfig::redact_categories,
                            R"(Operator opt-in that extends the redaction of external shares
         beyond secrets to file paths, file content and tool output. Every flag is off by
         default, so an external share stays secrets-only unless the operator opts in.)",
                            qv_json_schema::Presence::defaulted_in_schema)};
};

}  // namespace qv_config_types::sharing
