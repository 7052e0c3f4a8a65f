/*
 * Declares the records that describe two TOML tables of one configuration layer, together with the
 * JSON Schema text for each key. Each record pairs optional members with a constexpr tuple that
 * ties a key's spelling to its member and its description, and the nested tables are records held
 * as optional members of the main one. Numbers, durations and flags go through small union types,
 * so a native value and its text form are both accepted. Defaults, ranges and the rules on trusted
 * scopes stand in the descriptions alone: the members carry no default, and an absent key stays
 * empty.
 */
#pragma once
// [credentials.account-limits]: the device daemon's account-limits refresh
// scheduler, which refreshes each account's usage-limit readings through
// collectors of several classes, with its [.fallback-exercise] and [.probe]
// tables; and [credentials.usage-refresh], whose two keys alias two of its
// keys.
//
// A person writes these values in TOML, and the `qv config` command writes
// numbers and flags as strings, so the keys take the shared union values
// below, which accept both forms. Every record is closed, every key
// optional, and every key's text ends with its full dotted key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/untagged_value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::account_limits {

// ---- Shared values -----------------------------------------------------------

// A number, or the decimal text of one (not checked: "abc" passes the
// schema). Two values are equal when they hold the same text, or numbers of
// the same bit pattern: every value equals itself, a NaN included.
struct ConfigNumberValue : UntaggedValue<double, std::string> {
  // Written out as a literal, so it does not follow a rename of the type or its namespace. The
  // name has to be changed in both places.
  static constexpr std::string_view schema_identity =
      "qv_config_types::account_limits::ConfigNumberValue";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);

  // The usual comparison of doubles would make a NaN differ from itself, and a record holding one
  // would never equal its own copy. Comparing bit patterns avoids that, at the price that 0.0 and
  // -0.0 count as different.
  friend bool operator==(const ConfigNumberValue& a, const ConfigNumberValue& b);
};

// Whole seconds, or duration text ("45s", "30m", "2h", "1d"; not checked).
struct ConfigDurationValue : UntaggedValue<std::uint64_t, std::string> {
  // Kept distinct from the number type although both take text, so that the two have separate
  // schema identities and descriptions.
  static constexpr std::string_view schema_identity =
      "qv_config_types::account_limits::ConfigDurationValue";
  // The number side is an unsigned 64-bit integer, so a count of seconds has neither sign nor
  // fraction: 90 fits the type, -1 and 1.5 do not.
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// The two text spellings of a flag.
enum class FlagText : std::uint8_t { True, False };

// The parameter has no name because only its type matters: it selects this overload for the enum.
// No enumerators are passed, so the position in the list is the one link between a spelling and
// its value, and the list must keep the order True, False.
constexpr auto schema_enum(FlagText) {
  return qv_json_schema::enumeration(
      "qv_config_types::account_limits::FlagText", "The two text spellings of a flag.",
      {{"true", "The text spelling of true."}, {"false", "The text spelling of false."}});
}

// A boolean, or exactly the text "true" or "false" (the Text variant).
struct ConfigFlag : UntaggedValue<bool, FlagText> {
  // The text side is an enum rather than a free string, which is what limits it to two spellings.
  // Text such as "yes" or "True" matches neither side of the union.
  static constexpr std::string_view schema_identity = "qv_config_types::account_limits::ConfigFlag";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// ---- [credentials.account-limits] --------------------------------------------

// Declared in order of cost, cheapest first; spelled with underscores,
// unlike the keys.
enum class AccountLimitsCollectorKind : std::uint8_t { ProviderApi, AgentScreen, BrowserPage };

// The three entries stand in the order of the enumerators, and nothing else connects them.
// Inserting a class in the middle means inserting it at the same place in both lists. The ranks in
// the descriptions start at 2 and would need to follow.
constexpr auto schema_enum(AccountLimitsCollectorKind) {
  return qv_json_schema::enumeration(
      "qv_config_types::account_limits::AccountLimitsCollectorKind",
      "A collector class this device may run, in order of cost, cheapest first.",
      {{"provider_api", "Rank 2: the provider usage APIs."},
       {"agent_screen", R"(Rank 3: the agents' own usage screens, read from a headless agent
          process; it also needs `agent-screen-enabled`.)"},
       {"browser_page", "Rank 4: headless browser pages; it also needs `browser-enabled`."}});
}

// The only thing that makes a device a development machine: never inferred
// from the build, a source checkout or the environment.
enum class DeviceClass : std::uint8_t { Production, Development };

// The first entry belongs to Production and the second to Development, by position alone. Line
// breaks and indentation inside the raw strings are part of the literals.
constexpr auto schema_enum(DeviceClass) {
  return qv_json_schema::enumeration(
      "qv_config_types::account_limits::DeviceClass",
      R"(A device's class for the fallback exercise. It is the only thing that makes a device a
      development machine: the class is never inferred from the build profile, a source checkout
      or the environment.)",
      {{"production", R"(An operator's working device: no exercise unless `ratio` says so.)"},
       {"development", "A device where early warning of a broken fallback is wanted."}});
}

// One layer's view of the table. An empty member means that this layer says nothing about the key,
// which is different from a layer that sets a value: a `ratio` of 0 is a statement, a missing
// `ratio` leaves the default to the device class.
struct FallbackExerciseConfig {
  // Also governs the defaults of the probe table, so a change of its meaning reaches beyond the
  // fallback exercise.
  std::optional<DeviceClass> device_class;
  // The type admits any number or text, so 1.5 or "abc" can be held here. The interval [0, 1] is a
  // rule for whoever resolves the value.
  std::optional<ConfigNumberValue> ratio;
  // Counts exercise runs for the whole device. The probe table has a key of the same name with a
  // separate budget.
  std::optional<ConfigNumberValue> max_per_day;

  // Closed means that a key without an entry in `schema_fields` is refused, so a misspelt key is
  // reported instead of being silently ignored.
  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::account_limits::FallbackExerciseConfig",
      R"(The `[credentials.account-limits.fallback-exercise]` table of one layer. With a
         configured probability, a successful scheduled refresh also runs one lower-ranked
         fallback collector for the same account and compares the two readings.)");
  // The initializer names the members while the class is still incomplete, so they must be
  // declared above it. A new key needs both a member and an entry here: with the member alone, the
  // closed record would not know the key.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("device-class", &FallbackExerciseConfig::device_class,
                            R"(This device's class. Security-critical: an untrusted scope may
         only set `production`. Default: `production`.

         Key: `credentials.account-limits.fallback-exercise.device-class`)"),
      qv_json_schema::field("ratio", &FallbackExerciseConfig::ratio,
                            R"(The probability, in [0, 1], that a successful scheduled refresh
         also exercises one fallback. A value outside [0, 1] is a configuration error and
         resolves to 0. Security-critical: honoured only from trusted scopes. Default: 0 on a
         production device, 0.2 on a development device.

         Key: `credentials.account-limits.fallback-exercise.ratio`)"),
      qv_json_schema::field("max-per-day", &FallbackExerciseConfig::max_per_day,
                            R"(At most this many exercise runs per device per day. Default: 12.

         Key: `credentials.account-limits.fallback-exercise.max-per-day`)")};
};

// The first four members bound unattended probing by permission, spacing, age and number, and the
// last one takes accounts out altogether. Per their descriptions, `min_interval` and
// `exclude_accounts` also bind an explicit refresh, while `enabled`, `stale_after` and
// `max_per_day` concern unattended probes.
struct ProbeConfig {
  std::optional<ConfigFlag> enabled;
  // Spacing between probes of one account. The key of the same name in the enclosing table is a
  // different limit, the lower bound of the adaptive refresh interval.
  std::optional<ConfigDurationValue> min_interval;
  // Works together with `min_interval`: this one looks at the age of the reading, the other at the
  // time since the last probe. With the production defaults, a reading 2 hours old is not yet due,
  // even though the 1 hour spacing has passed.
  std::optional<ConfigDurationValue> stale_after;
  // A budget for the device as a whole, shared by its accounts. With the production default of 4,
  // five stale accounts cannot all be probed unattended within one rolling day.
  std::optional<ConfigNumberValue> max_per_day;
  // Plain strings, so the type does not check that an entry names a known account. The optional
  // keeps an unset list apart from one that is set but empty.
  std::optional<std::vector<std::string>> exclude_accounts;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::account_limits::ProbeConfig",
      R"(The `[credentials.account-limits.probe]` table of one layer: the setup-token probe. A
         Claude account that holds only a setup token has no quota-free usage source, so its one
         active path is a probe, one minimal inference request whose limit headers are recorded.
         A probe spends model quota, so every key bounds it, and no key can be raised by a
         repository's `.agents/config.toml`. The production and development defaults follow
         `fallback-exercise.device-class`.)");
  // The key texts use hyphens and the members underscores, and nothing derives one from the other.
  // Both the key and the dotted path at the end of its description are typed by hand and have to
  // change together.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("enabled", &ProbeConfig::enabled,
                            R"(Whether the daemon may probe a stale setup-token account
         unattended; an explicit refresh may probe either way. Security-critical: a repository
         may only turn it off. Default: false on a production device, true on a development one.

         Key: `credentials.account-limits.probe.enabled`)"),
      qv_json_schema::field("min-interval", &ProbeConfig::min_interval,
                            R"(The least time between two probes of one account, explicit
         refreshes included. Security-critical, trusted scopes only: a shorter interval spends
         more quota. Default: 1h on a production device, 15m on a development one.

         Key: `credentials.account-limits.probe.min-interval`)"),
      qv_json_schema::field("stale-after", &ProbeConfig::stale_after,
                            R"(How old the account's newest window must be (or it has no window
         at all) before an unattended probe runs. Security-critical, trusted scopes only.
         Default: 6h on a production device, 1h on a development one.

         Key: `credentials.account-limits.probe.stale-after`)"),
      qv_json_schema::field("max-per-day", &ProbeConfig::max_per_day,
                            R"(At most this many unattended probes per device per rolling day.
         Security-critical, trusted scopes only. Default: 4 on a production device, 48 on a
         development one.

         Key: `credentials.account-limits.probe.max-per-day`)"),
      qv_json_schema::field("exclude-accounts", &ProbeConfig::exclude_accounts,
                            R"(Accounts never probed, not even on an explicit refresh: each
         `claude:<name>` or the bare registry name. Security-critical: a repository may only add
         entries. Default: none.

         Key: `credentials.account-limits.probe.exclude-accounts`)")};
};

// Holds the refresh schedule, the choice of collectors, the two nested tables and the limits for
// display reads. The keys are independent as far as the types go: relations between them, such as
// a minimum below a maximum, are not expressed in this record.
struct AccountLimitsConfig {
  // Governs the scheduled refresh. Turning it off does not turn off `auto_refresh`, which reacts
  // to stale readings and is on by default.
  std::optional<ConfigFlag> refresh_enabled;
  // The starting point that the adaptive rule moves between `min_interval` and `max_interval`.
  // With the defaults, 30 minutes may shrink to 2 minutes or grow to 4 hours.
  std::optional<ConfigDurationValue> base_interval;
  std::optional<ConfigDurationValue> min_interval;
  std::optional<ConfigDurationValue> max_interval;
  // Elements are enum values, so a class outside the three spellings does not fit. They are
  // written with underscores, as in "agent_screen", while the switch for the same class is the key
  // `agent-screen-enabled`.
  std::optional<std::vector<AccountLimitsCollectorKind>> collectors;
  // A second condition besides the list: `browser_page` in `collectors` has no effect while this
  // is off, and off is the default. `agent_screen_enabled` does the same for its class.
  std::optional<ConfigFlag> browser_enabled;
  std::optional<ConfigFlag> agent_screen_enabled;
  // Refers to another table by name. The type is a plain string, so a name without a matching
  // entry still fits the schema.
  std::optional<std::string> sync_server;
  // An optional record of optional members, so a layer without the table and a layer with an empty
  // table are two different values. Neither sets any key.
  std::optional<FallbackExerciseConfig> fallback_exercise;
  std::optional<ConfigFlag> auto_refresh;
  // Has two uses, the age at which a reading counts as stale and the pause between tries. With the
  // default of 15 minutes, a collector that has just failed for an account is not tried again by
  // this trigger until 15 minutes later.
  std::optional<ConfigDurationValue> auto_refresh_after;
  // Its defaults depend on `device_class` in `fallback_exercise`, so the two nested tables cannot
  // be resolved independently of each other.
  std::optional<ProbeConfig> probe;
  // As a number it counts whole seconds, so the default can be written as 3 or as "3s".
  std::optional<ConfigDurationValue> hub_timeout;
  // Limits the age of the copy shown after the hub did not answer. It is separate from
  // `hub_timeout`, which decides how long to wait before falling back.
  std::optional<ConfigDurationValue> fallback_max_age;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::account_limits::AccountLimitsConfig",
                                    "The `[credentials.account-limits]` table.");
  // Nested tables are entered like plain keys: the member's own record type supplies their schema,
  // and the text here describes the table as a whole.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("refresh-enabled", &AccountLimitsConfig::refresh_enabled,
                            R"(Unattended refresh by this device's daemon. Default: off.

         Key: `credentials.account-limits.refresh-enabled`)"),
      qv_json_schema::field("base-interval", &AccountLimitsConfig::base_interval,
                            R"(The base refresh interval, which the adaptive rule shortens or
         lengthens. Default: 30m.

         Key: `credentials.account-limits.base-interval`)"),
      qv_json_schema::field("min-interval", &AccountLimitsConfig::min_interval,
                            R"(The shortest interval the adaptive rule may use. Default: 2m.

         Key: `credentials.account-limits.min-interval`)"),
      qv_json_schema::field("max-interval", &AccountLimitsConfig::max_interval,
                            R"(The longest interval the adaptive rule may use. Default: 4h.

         Key: `credentials.account-limits.max-interval`)"),
      qv_json_schema::field("collectors", &AccountLimitsConfig::collectors,
                            R"(The collector classes this device may run, cheapest first.
         Default: unset.

         Key: `credentials.account-limits.collectors`)"),
      qv_json_schema::field("browser-enabled", &AccountLimitsConfig::browser_enabled,
                            R"(Whether the browser collector may run; it needs authenticated
         browser profiles on this device. Default: off.

         Key: `credentials.account-limits.browser-enabled`)"),
      qv_json_schema::field("agent-screen-enabled", &AccountLimitsConfig::agent_screen_enabled,
                            R"(Whether the agent-screen collector may run. It starts the agents'
         own processes on this device, headless and behind the capture proxy in collection mode,
         to read their usage screens. Default: off.

         Key: `credentials.account-limits.agent-screen-enabled`)"),
      qv_json_schema::field("sync-server", &AccountLimitsConfig::sync_server,
                            R"(The server this device synchronizes with: the name of a
         `[servers.<name>]` entry; the empty string means none. Default: unset.

         Key: `credentials.account-limits.sync-server`)"),
      qv_json_schema::field("fallback-exercise", &AccountLimitsConfig::fallback_exercise,
                            R"(`[credentials.account-limits.fallback-exercise]`: running a
         lower-ranked fallback collector after a successful refresh, to compare the readings.

         Key: `credentials.account-limits.fallback-exercise`)"),
      qv_json_schema::field("auto-refresh", &AccountLimitsConfig::auto_refresh,
                            R"(Whether a stale reading triggers a refresh through the account's
         quota-free active path, whether or not `refresh-enabled` is on. On by default because it
         spends no model quota. Default: on.

         Key: `credentials.account-limits.auto-refresh`)"),
      qv_json_schema::field("auto-refresh-after", &AccountLimitsConfig::auto_refresh_after,
                            R"(How old an account's newest window must be before a stale reading
         triggers a refresh; also the least time between two tries of one collector for one
         account by that trigger. Default: 15m.

         Key: `credentials.account-limits.auto-refresh-after`)"),
      qv_json_schema::field("probe", &AccountLimitsConfig::probe,
                            R"(`[credentials.account-limits.probe]`: the setup-token probe, the
         one active path that spends model quota.

         Key: `credentials.account-limits.probe`)"),
      qv_json_schema::field("hub-timeout", &AccountLimitsConfig::hub_timeout,
                            R"(How long a display read (the daemon's relay, the command-line
         client, the terminal interface) waits for the hub before it serves the local copy. It
         chooses no destination, so any configuration scope may set it. Default: 3s.

         Key: `credentials.account-limits.hub-timeout`)"),
      qv_json_schema::field("fallback-max-age", &AccountLimitsConfig::fallback_max_age,
                            R"(The oldest fleet copy that the local fallback shows; when the copy
         is older, the fallback shows this device's own rows only. Any scope may set it.
         Default: 24h.

         Key: `credentials.account-limits.fallback-max-age`)")};
};

// ---- [credentials.usage-refresh] ---------------------------------------------

struct UsageRefreshAliasConfig {
  // Has the same type as `refresh_enabled`, so a value can stand for that key without conversion.
  std::optional<ConfigFlag> enabled;
  // Despite its name the type is the shared duration, so besides 1800 it also takes text such as
  // "30m".
  std::optional<ConfigDurationValue> interval_seconds;

  // The record holds no link to the other table in code. That these keys are aliases is stated in
  // the descriptions, so renaming a target key means editing the text here as well.
  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::account_limits::UsageRefreshAliasConfig",
      R"(The `[credentials.usage-refresh]` table: the browser usage refresh of the
         `qv credentials refresh-usage` command, whose keys are aliases of
         `[credentials.account-limits]` keys.)");
  // Names the target of each alias in full. The spellings differ: `interval-seconds` stands for
  // `base-interval`, not for `min-interval` or `max-interval`.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("enabled", &UsageRefreshAliasConfig::enabled,
                            R"(Alias of `credentials.account-limits.refresh-enabled`.

         Key: `credentials.usage-refresh.enabled`)"),
      qv_json_schema::field("interval-seconds", &UsageRefreshAliasConfig::interval_seconds,
                            R"(Alias of `credentials.account-limits.base-interval`, in seconds.

         Key: `credentials.usage-refresh.interval-seconds`)")};
};

}  // namespace qv_config_types::account_limits
