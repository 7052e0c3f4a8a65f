/*
 * Describes the credential policy tables as closed records of mostly optional members, so that
 * each layer of configuration can state just the settings it cares about. Routing is nested:
 * CredentialRoutingConfig owns ordered rules, and each rule owns a RoutingRuleMatch predicate and
 * its account and provider lists. Two value types, RoutingMatchValue and WaitOutThreshold, accept
 * one of two shapes and supply their own schema function, while enumerations use schema_enum
 * overloads. The selection, switching and intervention tables are independent records that share
 * no state. Defaults live in the texts, so whoever reads a record applies them to empty optionals.
 */
#pragma once
// Four sub-tables of [credentials] that decide which upstream LLM provider
// and which credential account an agent session may use, when a session
// gives up on an account, and where the proxies may change an agent's
// credential or identity:
//
//   [credentials.routing]        rules routing a repository to the providers
//                                and accounts allowed to see its code
//   [credentials.selection]      the operator's tunable of the scored selection
//   [credentials.switching]      when the automated switcher waits out a limit,
//                                and when an account counts as unhealthy
//   [credentials.interventions]  credential substitution and identity cloaking
//
// Every record is closed and none has a required key except a rule's
// "name". The schema only validates; the texts state how the credential
// broker, the device daemon and the proxies read each setting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/untagged_value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::llm_policy {

// ---- [credentials.routing] ---------------------------------------------------

// Declared from the most permissive to the strictest: where layers disagree,
// the greatest value wins, so "deny" outweighs "allow".
enum class DefaultUnmatchedPolicy : std::uint8_t { Allow, Deny };

// The enumerators' values carry the merge rule: Allow is 0 and Deny is 1, so layers saying allow,
// deny, allow give the maximum, 1, which is deny. A new policy has to be placed by its strictness,
// in the enumeration and in this list alike.
constexpr auto schema_enum(DefaultUnmatchedPolicy) {
  return qv_json_schema::enumeration(
      "qv_config_types::llm_policy::DefaultUnmatchedPolicy",
      "`[credentials.routing] default-unmatched-policy`.",
      {{"allow", R"(A repository that no trusted rule or trusted policy matches has no restriction
          beyond its inline `[repo.llm-policy]`. The default.)"},
       {"deny", R"(Every governed repository must match a trusted routing rule or carry a trusted
          explicit policy; an unclassified repository fails admission closed.)"}});
}

// One match field: a single value, or a list any entry of which may match.
// Nothing checks the text: a glob or regular expression is the consumer's.
struct RoutingMatchValue : UntaggedValue<std::string, std::vector<std::string>> {
  // A value of two possible shapes has no key list, so the type carries this identity in place of
  // a schema_record. The text is separate from the C++ name and does not change when the struct is
  // renamed.
  static constexpr std::string_view schema_identity =
      "qv_config_types::llm_policy::RoutingMatchValue";
  // The schema has to offer both a single string and a list of strings, which a table of key and
  // member pairs cannot express; hence a function instead of schema_fields.
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// An empty optional places no condition on the repository. With organization set to "a" or "b" and
// tags set to "x", a repository of "b" tagged "x" matches, while one of "b" without the tag does
// not.
struct RoutingRuleMatch {
  std::optional<RoutingMatchValue> repo_id;
  std::optional<RoutingMatchValue> remote_glob;
  std::optional<RoutingMatchValue> remote_regex;
  std::optional<RoutingMatchValue> organization;
  std::optional<RoutingMatchValue> path_glob;
  std::optional<RoutingMatchValue> classification;
  // A repository may carry several tags, and one shared tag is enough: the list "a", "b" matches a
  // repository tagged "b" and "c". To demand two tags at once, one entry of this field does not
  // suffice.
  std::optional<RoutingMatchValue> tags;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::llm_policy::RoutingRuleMatch",
      R"(The `match` table of one `[[credentials.routing.rules]]` entry.

         Every field that is present must match (AND across keys); a list value inside one field
         matches when the repository's value is any of its entries. An empty table matches every
         repository, which is how a layer writes a catch-all rule at the end of its list.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("repo-id", &RoutingRuleMatch::repo_id, "Workspace repository id."),
      qv_json_schema::field("remote-glob", &RoutingRuleMatch::remote_glob,
                            R"(Glob over the repository's Git remote URL: `*` and `?` match any
         character, `/` included; `[...]` is a character class.)"),
      qv_json_schema::field("remote-regex", &RoutingRuleMatch::remote_regex,
                            "Regular expression over the repository's Git remote URL."),
      qv_json_schema::field("organization", &RoutingRuleMatch::organization,
                            R"(Owner/organization slug, taken from a trusted declaration or
         derived from the normalized remote URL.)"),
      qv_json_schema::field("path-glob", &RoutingRuleMatch::path_glob,
                            "Glob over the repository's local path."),
      qv_json_schema::field("classification", &RoutingRuleMatch::classification,
                            R"(Trusted repository classification: `open-source`, `personal` or
         `proprietary`.)"),
      qv_json_schema::field("tags", &RoutingRuleMatch::tags,
                            R"(Trusted repository tags; the field matches when the repository
         carries any of them.)")};
};

struct CredentialRoutingRule {
  // The only required key of a rule. It is also what an operator sees as the source of a
  // restriction, so distinct names make a refusal easier to trace.
  std::string name;
  // Not optional, because an omitted table already has a meaning: its default value has no
  // conditions and matches every repository. Such a rule belongs at the end of its layer, since
  // the first match wins and later rules would not be reached.
  RoutingRuleMatch match;
  // An empty optional means no restriction, whereas a list that is present but empty is a
  // different state that names no provider. Code that merges rules has to keep the two apart.
  std::optional<std::vector<std::string>> allowed_providers;
  // Limits accounts independently of the provider list, so a rule may narrow either one alone or
  // both together.
  std::optional<std::vector<std::string>> allowed_accounts;
  // Orders accounts but does not admit any: with "a" and "b" allowed and "c", "b", "a" preferred,
  // "c" is ignored, "b" comes first and "a" second.
  std::optional<std::vector<std::string>> preferred_accounts;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::llm_policy::CredentialRoutingRule",
                                    "One `[[credentials.routing.rules]]` entry.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &CredentialRoutingRule::name,
                            "Rule name, reported as the origin of the constraint it imposes."),
      qv_json_schema::field("match", &CredentialRoutingRule::match,
                            "The predicate (`match = { ... }`).",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("allowed-providers", &CredentialRoutingRule::allowed_providers,
                            R"(Providers a matching repository may be sent to, spelled as the
         repository LLM policy spells them; a custom provider as `custom:<id>`. Omitted:
         unrestricted.)"),
      qv_json_schema::field("allowed-accounts", &CredentialRoutingRule::allowed_accounts,
                            R"(Accounts a matching repository may be sent to: account labels, or
         agent-qualified tokens such as `claude:company-a`. Omitted: unrestricted.)"),
      qv_json_schema::field("preferred-accounts", &CredentialRoutingRule::preferred_accounts,
                            R"(Ordered tie-break among the permitted accounts; entries that are
         not in `allowed-accounts` are ignored.)")};
};

struct CredentialRoutingConfig {
  // Left empty when the layer says nothing, so that its silence can be told from a written allow
  // when layers are combined.
  std::optional<DefaultUnmatchedPolicy> default_unmatched_policy;
  // The order is part of the meaning, because evaluation stops at the first match within a layer;
  // sorting or merging the entries would change which rule applies. No optional is needed, since
  // no rules and an absent key amount to the same.
  std::vector<CredentialRoutingRule> rules;

  // Narrowing happens across layers and not within one: if the rule chosen in one layer allows
  // accounts "a" and "b" and the rule chosen in another allows "b" and "c", only "b" remains.
  // Adding a layer therefore cannot widen what another one has restricted.
  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::llm_policy::CredentialRoutingConfig",
                                    R"(`[credentials.routing]`.

         Rules are honoured only from **trusted** layers (system, DB org/team, user, an enrolled
         workspace file, DB workspace/repo); within one layer the first matching rule wins, and
         the sets chosen in different layers intersect.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("default-unmatched-policy",
                            &CredentialRoutingConfig::default_unmatched_policy,
                            R"(What a repository that no trusted rule or policy matches is
         allowed. Default: `allow`.)"),
      qv_json_schema::field("rules", &CredentialRoutingConfig::rules,
                            "Routing rules, evaluated in declaration order. Default: none.",
                            qv_json_schema::Presence::defaulted)};
};

// ---- [credentials.selection] -------------------------------------------------

enum class SelectionStrategy : std::uint8_t { Default, RoundRobin, HighestLimit, Auto };

// The key for these values sits directly under [credentials] and not in the
// [credentials.selection] table, which is why CredentialSelectionConfig below has no member of
// this type. The entries follow the order of the enumerators, with default at 0.
constexpr auto schema_enum(SelectionStrategy) {
  return qv_json_schema::enumeration(
      "qv_config_types::llm_policy::SelectionStrategy",
      R"(Strategy for selecting which credential account to use when multiple are available.

      Controls how the system chooses between several active accounts of the same agent type
      during session creation.

      Key: `credentials.selection-strategy`. The enumeration is defined beside the configuration
      schema so that the schema that validates a layer and the credentials component that reads
      the key share one closed set: a misspelled strategy fails the layer instead of reading as
      `default`.)",
      {{"default", R"(Default behaviour: use the configured defaults, then the most recently used
          account, or prompt; the fixed priority chain, with no rotation.)"},
       {"round-robin", R"(Cycle through the active accounts in order. Rotation state lives per
          agent type and wraps around at the end. Works even when no usage or limit data is
          available.)"},
       {"highest-limit", R"(Pick the account with the largest remaining quota, from the cached
          limit readings of credential auto-verification. Falls back to `round-robin` when no
          limit data is available.)"},
       {"auto", R"(Scored-policy selection: one score per account combining weekly pressure (a
          depletion goal), a fresh-window bonus, rolling-cap risk, failure back-off and a
          rotation tie-breaker. Multi-account aware: callers that run N concurrent sessions of
          one agent are spread round-robin across accounts while the per-account concurrency cap
          (`max-concurrent-per-account`) holds. For an agent without usage telemetry the policy
          degrades to round-robin plus the concurrency cap plus health-probe back-off, strictly
          stronger than `round-robin`.)"}});
}

struct CredentialSelectionConfig {
  // Counts live sessions for each account, so with the default of 2, three accounts serve at most
  // six sessions at a time. It has its effect under the auto strategy, and an empty optional
  // stands for 2, not for "no cap".
  std::optional<std::uint32_t> max_concurrent_per_account;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::llm_policy::CredentialSelectionConfig",
      "`[credentials.selection]`: the scored selection's tunables that an operator sets.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "max-concurrent-per-account", &CredentialSelectionConfig::max_concurrent_per_account,
      R"(Hard cap on the live sessions that one account serves under the `auto` strategy. The
         remote LLM proxy host applies it across the capture sessions of every device.
         Default: 2.)")};
};

// ---- [credentials.switching] -------------------------------------------------

// Whole minutes, or a duration: bare digits, or up to three parts with the
// units h, m and s in that order ("1h30m"), with white space allowed only
// around the text.
struct WaitOutThreshold : UntaggedValue<std::uint64_t, std::string> {
  // Takes the place of a schema_record, as in RoutingMatchValue, because the value is a bare
  // number or text and not a table with keys.
  static constexpr std::string_view schema_identity =
      "qv_config_types::llm_policy::WaitOutThreshold";
  // Describes a number and a text as alternatives, the text being bound by the pattern declared
  // after this struct. That pattern takes "1h30m" and " 90s " but neither "30m1h", whose units are
  // out of order, nor "1h 30m", which has a space inside.
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// The pattern of a WaitOutThreshold text, as the schema carries it.
inline constexpr std::string_view kWaitOutThresholdPattern =
    R"(^\s*([0-9]+|([0-9]+h)?([0-9]+m)?([0-9]+s)?)\s*$)";

// Two separate decisions share this table: the first member weighs waiting against switching when
// a limit is hit, while the other two work together to decide when repeated 401 responses make an
// account unhealthy.
struct CredentialSwitchingConfig {
  // The unit depends on the shape: the number 90 is ninety minutes, the text "90s" a minute and a
  // half. The comparison includes the limit itself, so with "15m" a reset exactly 15 minutes away
  // is waited out and a later one is not.
  std::optional<WaitOutThreshold> wait_out_session_limit_up_to;
  // Values outside the range are pulled to its ends when read: "10s" acts as 30 seconds and "2h"
  // as one hour. The member keeps what was written, so a reader has to clamp it before comparing.
  std::optional<WaitOutThreshold> auth_failure_persists_for;
  // The count and the time span must both be reached. With the defaults, 401 responses at minutes
  // 0 and 1 meet the count of 2 but span too little; a further one at minute 3 meets both. A
  // written 0 or 1 is read as 2.
  std::optional<std::uint32_t> auth_failure_min_count;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::llm_policy::CredentialSwitchingConfig", "`[credentials.switching]`.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("wait-out-session-limit-up-to",
                            &CredentialSwitchingConfig::wait_out_session_limit_up_to,
                            R"(Wait out a rate or usage limit (the 5-hour session limit or the
         weekly one) whose reset is at most this far away, instead of switching the session's
         account: "15m", "90s", "1h30m", or 15 (minutes). 0 always switches when a permitted
         alternate account exists.)"),
      qv_json_schema::field("auth-failure-persists-for",
                            &CredentialSwitchingConfig::auth_failure_persists_for,
                            R"(How long `401` responses to an account must keep coming before
         the remote LLM proxy host marks the account unhealthy and moves sessions off it; the
         same syntax as `wait-out-session-limit-up-to`, clamped to 30 s .. 1 h. Default: "3m".)"),
      qv_json_schema::field("auth-failure-min-count",
                            &CredentialSwitchingConfig::auth_failure_min_count,
                            R"(The fewest `401` responses, the first and the last at least
         `auth-failure-persists-for` apart, that mark an account unhealthy; a smaller value
         counts as 2, so a single `401` never marks an account. Default: 2.)")};
};

// ---- [credentials.interventions] ---------------------------------------------

enum class SubstitutionPolicy : std::uint8_t { Unrestricted, Recorded };

// The two spellings follow the enumerators' order, and unrestricted, the first, is also what an
// unset key means. Choosing recorded can only reduce the agent versions that get a substitute.
constexpr auto schema_enum(SubstitutionPolicy) {
  return qv_json_schema::enumeration(
      "qv_config_types::llm_policy::SubstitutionPolicy",
      "`credentials.interventions.substitution`.",
      {{"unrestricted", "Substitute for every agent version (the current behaviour)."},
       {"recorded", R"(Substitute only for an agent version whose strategy row records an
          intervention: a source study or a blessing.)"}});
}

// Off is the zero value, so a value-initialised mode does not cloak.
enum class CloakingMode : std::uint8_t { Off, On };

constexpr auto schema_enum(CloakingMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::llm_policy::CloakingMode", "`credentials.interventions.cloaking`.",
      {{"off", "Never cloak. The default."},
       {"on", "Cloak where the base-URL proxy needs it, once the risk is acknowledged."}});
}

// An empty optional does not mean the same for each member: unset borrowed_logins and answer_auth
// count as true, unset cloaking as off and an unset acknowledgement as not given. A reader that
// turned every empty flag into false would switch off the first two.
struct CredentialInterventionsConfig {
  std::optional<SubstitutionPolicy> substitution;
  std::optional<bool> borrowed_logins;
  // Turning this off costs more than the answers themselves, because accounts that depend on them
  // are then no longer served.
  std::optional<bool> answer_auth;
  // One half of a double switch: On with the acknowledgement unset or false has no effect, and
  // neither has the acknowledgement while this is Off or unset.
  std::optional<CloakingMode> cloaking;
  // Kept apart from the mode so that changing one setting cannot start cloaking by itself. Unset
  // and false have the same result.
  std::optional<bool> cloaking_risk_acknowledged;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::llm_policy::CredentialInterventionsConfig",
                                    R"(`[credentials.interventions]`: where the proxies may
         change an agent's credential or identity.

         Every key is optional; an unset key keeps today's behaviour, except `cloaking`, which is
         off.)");
  // The keys have two different readers: the first three govern the remote proxy host, the last
  // two the local proxy on the device. A change to how one of them is interpreted therefore
  // concerns only that side.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("substitution", &CredentialInterventionsConfig::substitution,
                            R"(Remote proxy host: whether the proxy may substitute a credential
         for any agent version (`unrestricted`), or only for one whose strategy row records a
         source study or a blessing (`recorded`). Default: `unrestricted`.)"),
      qv_json_schema::field("borrowed-logins", &CredentialInterventionsConfig::borrowed_logins,
                            R"(Remote proxy host: whether OpenCode and Goose sessions may be
         served by held Codex ChatGPT and grok logins. Default: true.)"),
      qv_json_schema::field("answer-auth", &CredentialInterventionsConfig::answer_auth,
                            R"(Remote proxy host: whether the proxy answers the agent's own auth
         requests (refresh grants, token-info, OIDC discovery, Cursor's key exchange) for the
         logins it holds or serves. With false it serves no account that needs them.
         Default: true.)"),
      qv_json_schema::field("cloaking", &CredentialInterventionsConfig::cloaking,
                            R"(The device: whether the local base-URL proxy may cloak a request
         as another client. Takes effect only together with `cloaking-risk-acknowledged` = true.
         Security-critical. Default: `off`.)"),
      qv_json_schema::field("cloaking-risk-acknowledged",
                            &CredentialInterventionsConfig::cloaking_risk_acknowledged,
                            R"(The device: the operator's acknowledgement of cloaking's risk;
         `cloaking` = "on" takes effect only together with true. Security-critical. Default:
         unset (not acknowledged).)")};
};

}  // namespace qv_config_types::llm_policy
