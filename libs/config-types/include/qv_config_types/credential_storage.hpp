/*
 * Describes the `[credentials]` table as one layer wrote it, tying each key's spelling to a member
 * and a text. The code here merges no layers and fills in no defaults: a key that is not set
 * leaves its optional empty, and whoever reads the struct supplies the fallback. The small tables
 * come before the main record because it holds them by value inside optionals, which need complete
 * types. The storage modes are spelled out as an enumeration, an array and a list of names, all
 * weakest first, and the three have to stay in step.
 */
#pragma once
// The [credentials] section: where the credential material of agent
// sessions lives, and how the credential broker, account routing and
// selection, the automated switcher, the proxies' interventions, the
// account-limits scheduler, the key derivation of encrypted accounts,
// unattended minting and credential verification behave.
//
// The record and its three small tables are closed. The sub-tables of
// routing, selection, switching and interventions live in llm_policy.hpp;
// those of account limits, usage refresh and account policy in
// account_limits.hpp and account_policy.hpp.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/account_limits.hpp"
#include "qv_config_types/account_policy.hpp"
#include "qv_config_types/llm_policy.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::credential_storage {

// Declared from the weakest protection to the strongest.
enum class CredentialStorageMode : std::uint8_t {
  // The enumerators take their numbers from their position, Plaintext 0 up to BrokerOnly 3, so a
  // comparison by number is also a comparison by strength. A new mode belongs at its rank, not at
  // the end, and needs the same place in kAllCredentialStorageModes, whose size of 4 must grow
  // with it, and in the list of schema_enum.
  Plaintext,
  EncryptedFile,
  OsKeychain,
  BrokerOnly
};

// Every storage mode, weakest first: the one order that the schema lists
// and that the policy floor climbs for "credentials.storage"
// (policy_floor::ladder).
inline constexpr std::array<CredentialStorageMode, 4> kAllCredentialStorageModes = {
    CredentialStorageMode::Plaintext, CredentialStorageMode::EncryptedFile,
    CredentialStorageMode::OsKeychain, CredentialStorageMode::BrokerOnly};

// The parameter has no name because its value is not read: its type alone selects this overload.
// Standing in the enumeration's own namespace, the function can be found by argument-dependent
// lookup from a call that does not qualify it.
constexpr auto schema_enum(CredentialStorageMode) {
  // The list gives spellings and texts but no enumerators, so its order has to match the
  // declaration: "encrypted-file" is second here as EncryptedFile is second there. Swapping two
  // entries would still compile.
  return qv_json_schema::enumeration(
      "qv_config_types::credential_storage::CredentialStorageMode",
      R"(Where the credential material for an agent session lives.

      The values run from the weakest protection to the strongest. That order is also the ladder
      of the policy floor for `credentials.storage`: one order, not two.)",
      {{"plaintext", R"(A readable file holding the secret in the clear. The agent process, any
          tool it spawns, and any backup of the home directory all get it.)"},
       {"encrypted-file", "An encrypted file whose key lives outside the file."},
       {"os-keychain", "The platform keychain / credential manager."},
       {"broker-only", R"(The secret never leaves the credential broker: it is injected at
          egress by a process the agent cannot read. This is the mode a BYOS grant to an outside
          party requires.)"}});
}

// The dotted key of "plaintext-acknowledged", which consumers honour only
// from a trusted scope.
inline constexpr std::string_view PLAINTEXT_ACKNOWLEDGED_KEY = "credentials.plaintext-acknowledged";

// The first three values all enter the Argon2id derivation, so the same passphrase under other
// costs yields another key. A key derived at 3 iterations cannot be reproduced at 4, which matters
// when a default or a layer's value changes while encrypted accounts exist. The cache lifetime
// takes no part in the derivation.
struct CredentialCryptoConfig {
  // Argon2 needs at least 8 KiB for each lane, so this value and parallelism have to be chosen
  // together: 4 lanes need 32 KiB or more. The default of 65536 KiB is far above that for its
  // single lane.
  std::optional<std::uint32_t> memory_kib;
  std::optional<std::uint32_t> iterations;
  std::optional<std::uint32_t> parallelism;
  // Counted in whole seconds, so the default of 900 is 15 minutes. An explicit 0 is a set value
  // and differs from an absent key, which falls back to the 900.
  std::optional<std::uint64_t> cache_ttl_secs;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::credential_storage::CredentialCryptoConfig",
      "`[credentials.crypto]`. Each key falls back to its default when unset.");
  // The defaults appear here only as text for the reader of the schema. Editing a number in a
  // description does not change the value used, so the two have to be changed together.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("memory-kib", &CredentialCryptoConfig::memory_kib,
                            "Argon2id memory cost, in kibibytes. Default: 65536 (64 MiB)."),
      qv_json_schema::field("iterations", &CredentialCryptoConfig::iterations,
                            "Argon2id iterations (time cost). Default: 3."),
      qv_json_schema::field("parallelism", &CredentialCryptoConfig::parallelism,
                            "Argon2id parallelism (lanes). Default: 1."),
      qv_json_schema::field("cache-ttl-secs", &CredentialCryptoConfig::cache_ttl_secs,
                            "How long an unlocked key stays cached, in seconds. Default: 900.")};
};

struct CredentialMintingConfig {
  // Entries are kept as whole strings and are not split at the colon here. For example,
  // `codex:work` covers the account work of codex alone, while `work` covers it under every agent,
  // so dropping the prefix widens the permission.
  std::optional<std::vector<std::string>> on_demand_accounts;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::credential_storage::CredentialMintingConfig", "`[credentials.minting]`.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "on-demand-accounts", &CredentialMintingConfig::on_demand_accounts,
      R"(The accounts in which this device's daemon may mint a credential unattended: each
         `<agent>:<name>` (one agent's account) or `<name>` (that account name under every
         agent). Default: empty, no unattended minting.)")};
};

// The two keys are independent: on_start asks for a check at start-up, interval for repeated ones,
// and either may be set without the other.
struct CredentialAutoVerifyConfig {
  std::optional<bool> on_start;
  // The key's name carries no unit, unlike `cache-ttl-secs`: the number is in seconds, so 3600
  // means hourly. Empty is the state that means no background verification, so a reader must test
  // for it before using the number.
  std::optional<std::uint64_t> interval;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::credential_storage::CredentialAutoVerifyConfig",
      "`[credentials.auto-verify]`.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("on-start", &CredentialAutoVerifyConfig::on_start,
                            "Verify credentials at start-up. Default: false."),
      qv_json_schema::field("interval", &CredentialAutoVerifyConfig::interval,
                            R"(Seconds between background verifications. Default: unset, no
         background verification.)")};
};

// Both maps take free names as keys, so the record is closed while the tables under
// `account-policy` and `default-accounts` accept any account or agent name. The transparent
// comparator std::less<> lets a std::string_view be looked up without building a std::string, and
// iteration runs in sorted key order.
struct CredentialsConfig {
  using AccountPolicies = std::map<std::string, account_policy::AccountRepoPolicy, std::less<>>;
  using DefaultAccounts = std::map<std::string, std::string, std::less<>>;

  // Plaintext has the number 0, so a value-initialised mode would be the weakest one. The optional
  // keeps "not set" apart from a chosen plaintext; do not collapse it with a zero default.
  std::optional<CredentialStorageMode> storage;
  // The bool carries no trace of the layer that wrote it, so a check of its scope needs to know
  // the layer as well as this value.
  std::optional<bool> plaintext_acknowledged;
  std::optional<bool> broker_isolation;
  std::optional<bool> native_projection;
  std::optional<llm_policy::CredentialRoutingConfig> routing;
  // Keyed by account name, with the policy as the value. An entry whose table is empty has every
  // dimension unset and so restricts nothing at this layer.
  std::optional<AccountPolicies> account_policy;
  std::optional<llm_policy::CredentialSwitchingConfig> switching;
  std::optional<llm_policy::CredentialInterventionsConfig> interventions;
  std::optional<llm_policy::CredentialSelectionConfig> selection;
  std::optional<account_limits::AccountLimitsConfig> account_limits;
  // The member account_limits declared just above has the same name as the namespace used here.
  // This still compiles because lookup of a name before `::` considers only namespaces, types and
  // templates, and passes over data members.
  std::optional<account_limits::UsageRefreshAliasConfig> usage_refresh;
  std::optional<std::string> storage_path;
  // Keyed by agent type, the reverse of account_policy: `codex = "work"` is stored as key codex
  // and value work. A map holds one value per key, so an agent has at most one default in a layer.
  std::optional<DefaultAccounts> default_accounts;
  std::optional<CredentialAutoVerifyConfig> auto_verify;
  std::optional<CredentialCryptoConfig> crypto;
  // A key directly under `[credentials]`, separate from the `[credentials.selection]` table held
  // in selection: setting one leaves the other empty.
  std::optional<llm_policy::SelectionStrategy> selection_strategy;
  std::optional<bool> proxy_auto_switch;
  std::optional<CredentialMintingConfig> minting;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::credential_storage::CredentialsConfig",
                                    R"(The `[credentials]` section: where the credential material of
         agent sessions lives, and how the credential broker, account routing and selection, the
         automated switcher, the proxies' interventions, the account-limits scheduler, the key
         derivation of encrypted accounts, unattended minting and credential verification
         behave.

         The section exists so that the credential invariants can be tested: the configuration
         root refuses undeclared keys, so without it a file that sets `credentials.storage` would
         fail to load before any invariant over that key could fire, and the two failures would
         look the same.

         `storage` is a closed enumeration, unlike `monitoring.profile` and `sandbox.profile`,
         which name open sets of profiles and are plain strings: the storage modes are few and
         each has a different security posture, so a misspelled mode fails schema validation
         rather than read as "not plaintext, therefore fine".)");
  // The entries follow the members in the same order, one for each, which makes a gap easy to
  // spot. The tuple has to stand after the members, because a pointer such as
  // &CredentialsConfig::storage can be formed in this initialiser only once that member has been
  // declared. A new key needs both the member and an entry here: a member alone has no spelling,
  // and the closed record would refuse the key in a file.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("storage", &CredentialsConfig::storage,
                            R"(Where credential material lives. Security-critical: resolved by
         the monotonic policy floor, whose ladder for this key is the order of the storage modes,
         weakest first.

         Key: `credentials.storage`)"),
      qv_json_schema::field("plaintext-acknowledged", &CredentialsConfig::plaintext_acknowledged,
                            R"(The explicit acknowledgement that plaintext storage is wanted.
         Honoured only from a trusted scope: written by a repository layer it would be the
         repository acknowledging on the user's behalf, and does not count. It does not override
         the invariant over a grant to an outside party combined with plaintext storage: that
         invariant overrides the acknowledgement.

         Key: `PLAINTEXT_ACKNOWLEDGED_KEY` (`credentials.plaintext-acknowledged`))"),
      qv_json_schema::field("broker-isolation", &CredentialsConfig::broker_isolation,
                            R"(Whether the credential broker runs in its own security context.
         Security-critical.

         Key: `credentials.broker-isolation`)"),
      qv_json_schema::field("native-projection", &CredentialsConfig::native_projection,
                            R"(Whether the provider credential is projected into
         `$QV_HOME/agents/<agent>/…`, where a native agent expects to find it.
         Security-critical.

         Key: `credentials.native-projection`)"),
      qv_json_schema::field("routing", &CredentialsConfig::routing,
                            R"(`[credentials.routing]` and its `[[credentials.routing.rules]]`:
         declarative repository-to-provider/account routing. Honoured only from trusted
         layers.)"),
      qv_json_schema::field("account-policy", &CredentialsConfig::account_policy,
                            R"(`[credentials.account-policy.<account>]`: account-centric
         repository policy, where each account may see code. Every layer only narrows it.)"),
      qv_json_schema::field("switching", &CredentialsConfig::switching,
                            R"(`[credentials.switching]`: the rate/usage-limit wait-out threshold
         of the automated credential switcher.)"),
      qv_json_schema::field("interventions", &CredentialsConfig::interventions,
                            R"(`[credentials.interventions]`: where the proxies may change an
         agent's credential or identity.)"),
      qv_json_schema::field("selection", &CredentialsConfig::selection,
                            R"(`[credentials.selection]`: the per-account concurrency cap of the
         scored account selection.)"),
      qv_json_schema::field("account-limits", &CredentialsConfig::account_limits,
                            R"(`[credentials.account-limits]`: the device daemon's account-limits
         refresh scheduler.)"),
      qv_json_schema::field("usage-refresh", &CredentialsConfig::usage_refresh,
                            R"(`[credentials.usage-refresh]`: the browser usage refresh, whose
         keys are read as aliases of `[credentials.account-limits]` keys.)"),
      qv_json_schema::field("storage-path", &CredentialsConfig::storage_path,
                            R"(The credentials registry directory, used in place of
         `$QV_HOME/credentials` or the platform configuration directory.

         Key: `credentials.storage-path`)"),
      qv_json_schema::field("default-accounts", &CredentialsConfig::default_accounts,
                            R"(The account used for an agent when a launch names none, keyed by
         agent type, such as `codex = "work"`.

         Key: `credentials.default-accounts`)"),
      qv_json_schema::field("auto-verify", &CredentialsConfig::auto_verify,
                            R"(`[credentials.auto-verify]`: credential verification at start and
         on an interval.)"),
      qv_json_schema::field("crypto", &CredentialsConfig::crypto,
                            R"(`[credentials.crypto]`: the Argon2id cost of an encrypted
         account's key and the unlocked-key cache lifetime.)"),
      qv_json_schema::field("selection-strategy", &CredentialsConfig::selection_strategy,
                            R"(How an account is chosen when several are active for an agent.

         Key: `credentials.selection-strategy`)"),
      qv_json_schema::field("proxy-auto-switch", &CredentialsConfig::proxy_auto_switch,
                            R"(Whether the LLM API proxy tries an alternate account on a 401, 403
         or 429 response before failing the request.

         Key: `credentials.proxy-auto-switch`)"),
      qv_json_schema::field("minting", &CredentialsConfig::minting,
                            R"(`[credentials.minting]`: the accounts in which this device's
         daemon may mint a credential unattended.)")};
};

}  // namespace qv_config_types::credential_storage
