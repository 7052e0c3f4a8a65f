#pragma once
// The [org] section: who the organisation is. Its display name, where its
// mission and constraints document lives, its roles ([[org.roles]]) with the
// request-category grants and budgets they confer, its people
// ([[org.people]]) with their roles and identities, the escalation chains
// per request category ([org.escalation]) and one monthly spend envelope per
// role ([org.spend]).
//
// Every key may be absent, so that layers can each set part of the section;
// with no section at all the readers fall back to the unrestricted
// solo-developer default. The schema checks shapes only: that the role ids
// named by people, chains and envelopes exist is for the readers to check.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "qv_config_types/spend.hpp"
#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::org {

// The one word a monthly envelope may hold instead of an amount.
enum class UnlimitedLiteral : std::uint8_t { Unlimited };

constexpr auto schema_enum(UnlimitedLiteral) {
  return qv_json_schema::enumeration("qv_config_types::org::UnlimitedLiteral",
                                     R"(The literal "unlimited", which a monthly envelope holds
         instead of an amount. An enumeration of its own so that the envelope admits exactly this
         one string.)",
                                     {{"unlimited", R"(The "unlimited" token.)"}});
}

// A monthly envelope: a fixed amount in US dollars, or no cap. Written as a
// bare number or as "unlimited" (`monthly-usd = 500`, `monthly-usd =
// "unlimited"`).
struct MonthlyUsd {
  std::variant<double, UnlimitedLiteral> amount;

  static constexpr std::string_view schema_identity = "qv_config_types::org::MonthlyUsd";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// One [[org.roles]] entry.
struct OrgRole {
  std::string id;
  std::optional<std::string> description;
  std::vector<std::string> grants;
  std::optional<std::vector<std::string>> projects;
  std::optional<spend::RoleBudgetConfig> budget;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::org::OrgRole",
                                    R"(One `[[org.roles]]` entry: a role and the request-category
         grants it confers, optionally restricted to a set of projects.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("id", &OrgRole::id,
                            "Stable role id, such as `founder`, `product-owner` or `contributor`."),
      qv_json_schema::field("description", &OrgRole::description,
                            "Human-readable description of the role."),
      qv_json_schema::field("grants", &OrgRole::grants,
                            R"(The request categories the role is granted; the single entry `"*"`
         grants every category.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("projects", &OrgRole::projects,
                            R"(Project scope: when set, the grants apply only in the listed
         projects; when unset, in every project.)"),
      qv_json_schema::field("budget", &OrgRole::budget,
                            R"(The role's spend caps: a `budget` table on this entry, written as
         `[org.roles.budget]` right after the `[[org.roles]]` header, or as an inline table.)")};
};

// One [[org.people]] entry.
struct OrgPerson {
  std::string id;
  std::optional<std::string> name;
  std::vector<std::string> roles;
  std::optional<std::map<std::string, std::string, std::less<>>> chat;
  std::optional<std::vector<std::string>> qv_user_ids;
  std::optional<std::string> about;
  std::optional<std::string> about_file;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::org::OrgPerson",
                                    R"(One `[[org.people]]` entry: a person, the roles they hold,
         the external identities that resolve to them and an optional free-form profile.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("id", &OrgPerson::id, "Stable person id."),
      qv_json_schema::field("name", &OrgPerson::name, "Display name."),
      qv_json_schema::field("roles", &OrgPerson::roles,
                            "The ids of the roles (an `[[org.roles]]` `id`) this person holds.",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("chat", &OrgPerson::chat,
                            R"(Chat bindings: each key a channel (such as `telegram` or `slack`),
         each value the person's id or handle there.)"),
      qv_json_schema::field("qv-user-ids", &OrgPerson::qv_user_ids,
                            R"(Quorvel account ids (the `sub` claim of the account's JSON Web
         Token) whose primary mapping is to this person.)"),
      qv_json_schema::field("about", &OrgPerson::about,
                            R"(Free-form profile, usually a multi-line string: expertise,
         communication preferences, current focus. The profiles of the whole roster are given to
         agents as the "## Team" preamble. Wins over `about-file` when both are set.)"),
      qv_json_schema::field("about-file", &OrgPerson::about_file,
                            R"(The profile as a file: a workspace path or a file-reference URI
         (such as `qv-db:` in the organisation scope), resolved when used. `about` wins when both
         are set.)")};
};

// The [org.escalation] table: the reserved "default" chain beside one chain
// per request category, each category being a further key of the same table.
// Written by hand: the category map is flattened into the record, so every
// key but "default" must hold a list of role ids.
struct OrgEscalation {
  std::vector<std::string> default_chain;
  std::map<std::string, std::vector<std::string>, std::less<>> by_category;

  static constexpr std::string_view schema_identity = "qv_config_types::org::OrgEscalation";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// One role's envelope in [org.spend].
struct OrgSpendEnvelope {
  MonthlyUsd monthly_usd;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::org::OrgSpendEnvelope", "The monthly spend envelope of one role.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "monthly-usd", &OrgSpendEnvelope::monthly_usd,
      R"(The monthly envelope in US dollars: a number, or the string "unlimited".)")};
};

// The [org] section.
struct OrgConfig {
  std::optional<std::string> name;
  std::optional<std::string> constraints_spec;
  std::vector<OrgRole> roles;
  std::vector<OrgPerson> people;
  std::optional<OrgEscalation> escalation;
  std::optional<std::map<std::string, OrgSpendEnvelope, std::less<>>> spend;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::org::OrgConfig",
      R"(The `[org]` subtree: roles, people, grants, escalation chains and spend envelopes.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &OrgConfig::name, "The organisation's display name."),
      qv_json_schema::field("constraints-spec", &OrgConfig::constraints_spec,
                            R"(Where the organisation's mission and constraints document lives: a
         workspace path (a file committed in the repository) or a file-reference URI resolved
         when the document is used: `qv-db:` names an administrator-managed virtual file in the
         organisation (`$org`) or a team's (`$team`) scope, `qv-lib:` a built-in asset by its
         path. The key holds no secret, so it may point to a virtual file.)"),
      qv_json_schema::field("roles", &OrgConfig::roles,
                            R"(The roles, written as the array of tables `[[org.roles]]`, with the
         request-category grants they confer.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("people", &OrgConfig::people,
                            R"(The people, written as the array of tables `[[org.people]]`: the
         roles they hold and the external identities that resolve to them.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("escalation", &OrgConfig::escalation,
                            R"(The `[org.escalation]` table: an ordered role chain per request
         category, plus the reserved `default` chain.)"),
      qv_json_schema::field("spend", &OrgConfig::spend,
                            R"(The `[org.spend]` table: one monthly spend envelope per role, keyed
         by role id. Distinct from the root `[spend]` section.)")};
};

}  // namespace qv_config_types::org
