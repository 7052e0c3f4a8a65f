// What the [credentials], [llm-providers.<id>], [[llm-provider]] and
// [llm-proxy] schemas accept and refuse, each case against the one record it
// concerns, compared by place, keyword and the keys a refusal names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_config_types/account_limits.hpp"
#include "qv_config_types/account_policy.hpp"
#include "qv_config_types/credential_storage.hpp"
#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/llm_policy.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using namespace qv_config_types::account_limits;
using qv_config_types::account_policy::AccountRepoPolicy;
using namespace qv_config_types::credential_storage;
using qv_config_types::custom_llm_providers::CustomLlmProviderConfig;
using namespace qv_config_types::llm_policy;
using qv_config_types::llm_provider::LlmProviderPreset;
using qv_config_types::llm_proxy::LlmProxyConfig;
using qv_json_schema::Keyword;
using namespace qv_json_schema::testing;

// Each row runs one layer through the schema of the record its function pointer names, so a nested
// table can be checked alone or from its parent. Places are relative to that record: a nameless
// rule is refused at /rules/0 when the routing table is the root, and at /routing/rules/0 when the
// whole credentials section is. Changing the record in a row therefore means rewriting its places
// too.
TEST(CredentialSectionsValidation, Cases) {
  // A row holds a label, the check for one record type, the layer as JSON text and the refusals
  // expected, where an empty list means the layer is accepted. The keyword depends on how the key
  // is declared. A cap of -1 in selection is below_minimum and 1.5 is wrong_type, but an interval
  // in the limits, which may be a number or text, answers no_shape to both. Such a refusal stops
  // at the key: ["personal", 3] is reported at /match/classification, not at its second element,
  // while a bad collector is reported at /collectors/0.
  const LayerCase cases[] = {
      // [credentials] and its small tables
      {"credentials: empty, and each small table empty",
       &refusals_of<CredentialsConfig>,
       R"({"crypto": {}, "minting": {}, "auto-verify": {}, "routing": {}, "selection": {},
           "switching": {}, "interventions": {}, "account-limits": {}, "usage-refresh": {}})",
       {}},
      {"credentials: an undeclared key at each level, cache-ttl-secs one level too high",
       &refusals_of<CredentialsConfig>,
       R"({"cache-ttl-secs": 900, "crypto": {"memory": 1}, "minting": {"accounts": []},
           "auto-verify": {"on-stop": true}, "switching": {"x": 1}})",
       {undeclared("/crypto", {"memory"}), undeclared("/minting", {"accounts"}),
        undeclared("/auto-verify", {"on-stop"}), undeclared("/switching", {"x"}),
        undeclared("", {"cache-ttl-secs"})}},
      {"crypto: a fractional and a negative cost, a lifetime as text",
       &refusals_of<CredentialsConfig>,
       R"({"crypto": {"memory-kib": 65536.5, "iterations": -1, "cache-ttl-secs": "900"}})",
       {wrong_type("/crypto/memory-kib"), below_minimum("/crypto/iterations"),
        wrong_type("/crypto/cache-ttl-secs")}},
      {"crypto: a negative memory cost",
       &refusals_of<CredentialCryptoConfig>,
       R"({"memory-kib": -1, "parallelism": 1})",
       {below_minimum("/memory-kib")}},
      {"credentials: default accounts by agent, minting of any shape",
       &refusals_of<CredentialsConfig>,
       R"({"default-accounts": {"codex": "work"}, "minting": {"on-demand-accounts": []},
           "auto-verify": {"on-start": true, "interval": 3600}, "storage-path": "/srv/creds"})",
       {}},
      {"credentials: a default account that is no text, an acknowledgement as text",
       &refusals_of<CredentialsConfig>,
       R"({"default-accounts": {"codex": 1}, "plaintext-acknowledged": "yes"})",
       {wrong_type("/default-accounts/codex"), wrong_type("/plaintext-acknowledged")}},
      {"credentials: account policies by any account name, one with an undeclared key",
       &refusals_of<CredentialsConfig>,
       R"({"account-policy": {"company-a": {"allowed-repos": ["r1"]},
                              "claude:home": {"denied-repo": ["r2"]}}})",
       {undeclared("/account-policy/claude:home", {"denied-repo"})}},
      {"credentials: a strategy with an underscore, a rule without a name",
       &refusals_of<CredentialsConfig>,
       R"({"selection-strategy": "round_robin", "routing": {"rules": [{"match": {}}]}})",
       {unknown_value("/selection-strategy"), missing("/routing/rules/0", "name")}},

      // [credentials.routing] and its rules
      {"routing: empty, and a rule with only its name",
       &refusals_of<CredentialRoutingConfig>,
       R"({"rules": [{}, {"name": "catch-all"}]})",
       {missing("/rules/0", "name")}},
      {"routing: the policy capitalised, and a key beside the rules",
       &refusals_of<CredentialRoutingConfig>,
       R"({"default-unmatched-policy": "Deny", "rule": []})",
       {unknown_value("/default-unmatched-policy"), undeclared("", {"rule"})}},
      {"rule: classification as one string, tags as a list, a regex that does not compile",
       &refusals_of<CredentialRoutingRule>,
       R"({"name": "oss", "match": {"classification": "personal", "tags": ["a", "b"],
           "remote-regex": "github\\.com/[abc"}, "allowed-providers": ["custom:local"]})",
       {}},
      {"rule: a number inside a match list, a boolean as a match, an undeclared match key",
       &refusals_of<CredentialRoutingRule>,
       R"({"name": "r", "match": {"classification": ["personal", 3], "repo-id": true,
           "branch": "main"}})",
       {no_shape("/match/classification"), no_shape("/match/repo-id"),
        undeclared("/match", {"branch"})}},
      {"rule: match null, and the account lists null",
       &refusals_of<CredentialRoutingRule>,
       R"({"name": "r", "match": null, "allowed-accounts": null, "preferred-accounts": null})",
       {wrong_type("/match")}},

      // [credentials.selection], [credentials.switching], [credentials.interventions]
      {"selection: a negative cap",
       &refusals_of<CredentialSelectionConfig>,
       R"({"max-concurrent-per-account": -1})",
       {below_minimum("/max-concurrent-per-account")}},
      {"selection: a fractional cap, and an undeclared key",
       &refusals_of<CredentialSelectionConfig>,
       R"({"max-concurrent-per-account": 1.5, "strategy": "auto"})",
       {wrong_type("/max-concurrent-per-account"), undeclared("", {"strategy"})}},
      {"switching: thresholds in both forms, a count below two",
       &refusals_of<CredentialSwitchingConfig>,
       R"({"wait-out-session-limit-up-to": 15, "auth-failure-persists-for": "10s",
           "auth-failure-min-count": 1})",
       {}},
      {"switching: a threshold with a space before its unit, and an undeclared key",
       &refusals_of<CredentialSwitchingConfig>,
       R"({"wait-out-session-limit-up-to": "15 m", "wait-out": 5})",
       {no_shape("/wait-out-session-limit-up-to"), undeclared("", {"wait-out"})}},
      {"interventions: cloaking on without the acknowledgement",
       &refusals_of<CredentialInterventionsConfig>,
       R"({"substitution": "recorded", "borrowed-logins": false, "cloaking": "on"})",
       {}},
      {"interventions: cloaking as a boolean, substitution outside its two",
       &refusals_of<CredentialInterventionsConfig>,
       R"({"cloaking": true, "substitution": "always", "answer-auth": "false"})",
       {unknown_value("/cloaking"), unknown_value("/substitution"), wrong_type("/answer-auth")}},

      // [credentials.account-limits], its tables, [credentials.usage-refresh]
      {"limits: empty", &refusals_of<AccountLimitsConfig>, "{}", {}},
      {"limits: flags as booleans and as text, intervals as seconds and as text",
       &refusals_of<AccountLimitsConfig>,
       R"({"refresh-enabled": "true", "browser-enabled": false, "auto-refresh": true,
           "base-interval": 1800, "min-interval": "2m", "hub-timeout": 0,
           "collectors": ["agent_screen", "agent_screen", "provider_api"], "sync-server": ""})",
       {}},
      {"limits: flags spelled otherwise",
       &refusals_of<AccountLimitsConfig>,
       R"({"refresh-enabled": "True", "browser-enabled": "yes", "agent-screen-enabled": 1,
           "auto-refresh": null})",
       {no_shape("/refresh-enabled"), no_shape("/browser-enabled"),
        no_shape("/agent-screen-enabled")}},
      {"limits: a negative and a fractional interval, and a misspelled key",
       &refusals_of<AccountLimitsConfig>,
       R"({"base-interval": -1, "max-interval": 1.5, "refresh-enable": true})",
       {no_shape("/base-interval"), no_shape("/max-interval"), undeclared("", {"refresh-enable"})}},
      {"limits: a collector spelled as the keys are, and exclude-accounts as one string",
       &refusals_of<AccountLimitsConfig>,
       R"({"collectors": ["agent-screen"], "probe": {"exclude-accounts": "claude:work"}})",
       {unknown_value("/collectors/0"), wrong_type("/probe/exclude-accounts")}},
      {"limits: collectors as one string",
       &refusals_of<AccountLimitsConfig>,
       R"({"collectors": "provider_api"})",
       {wrong_type("/collectors")}},
      {"fallback exercise: any ratio text, a capitalised device class",
       &refusals_of<AccountLimitsConfig>,
       R"({"fallback-exercise": {"ratio": "abc", "max-per-day": 12.5,
           "device-class": "Production"}})",
       {unknown_value("/fallback-exercise/device-class")}},
      {"fallback exercise: ratios as numbers and text",
       &refusals_of<FallbackExerciseConfig>,
       R"({"ratio": 0.2, "max-per-day": "3", "device-class": "development"})",
       {}},
      {"fallback exercise: a ratio that is neither",
       &refusals_of<FallbackExerciseConfig>,
       R"({"ratio": true})",
       {no_shape("/ratio")}},
      {"probe: every key, and an undeclared one",
       &refusals_of<ProbeConfig>,
       R"({"enabled": "false", "min-interval": "1h", "stale-after": 21600, "max-per-day": 4,
           "exclude-accounts": ["claude:work", "home"], "budget": 1})",
       {undeclared("", {"budget"})}},
      {"usage refresh: the aliases, and an undeclared key",
       &refusals_of<UsageRefreshAliasConfig>,
       R"({"enabled": "true", "interval-seconds": 600, "interval": 600})",
       {undeclared("", {"interval"})}},

      // [credentials.account-policy.<account>]
      {"account policy: no keys", &refusals_of<AccountRepoPolicy>, "{}", {}},
      {"account policy: an unknown classification, and an undeclared key",
       &refusals_of<AccountRepoPolicy>,
       R"({"allowed-classifications": ["secret"], "denied-repos": [], "allowed-orgs": ["x"]})",
       {undeclared("", {"allowed-orgs"})}},
      {"account policy: a dimension as one string",
       &refusals_of<AccountRepoPolicy>,
       R"({"allowed-tags": "oss"})",
       {wrong_type("/allowed-tags")}},

      // [llm-providers.<id>]
      {"custom provider",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "https://llm.internal/v1", "api": "openai-compatible"})",
       {}},
      {"custom provider: the preset's spelling of the protocol, and an undeclared key",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "https://llm.internal/v1", "api": "openai", "model": "m"})",
       {unknown_value("/api"), undeclared("", {"model"})}},
      {"custom provider without api, with a URL the text forbids",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "ftp://user:pw@host/?q#f"})",
       {missing("", "api")}},

      // [[llm-provider]]
      {"preset with only name and base-url",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "local", "base-url": "http://localhost:11434/v1"})",
       {}},
      {"preset with an undeclared key and every key source at once",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": "anthropic", "api-key-file": "~/k",
           "api-key-env": "KEY", "api-key": "sk", "temperature": 0.2})",
       {}},
      {"preset without name and base-url",
       &refusals_of<LlmProviderPreset>,
       R"({"model": "m"})",
       {missing("", "base-url"), missing("", "name")}},
      {"preset api-style a number, model null",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": 3, "model": null})",
       {wrong_type("/api-style")}},
      {"preset api-style null",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": null})",
       {wrong_type("/api-style")}},

      // [llm-proxy]
      {"proxy: empty", &refusals_of<LlmProxyConfig>, "{}", {}},
      {"proxy: the nullable keys null",
       &refusals_of<LlmProxyConfig>,
       R"({"url": null, "server": null, "ca-sha256": null})",
       {}},
      {"proxy: the defaulted keys null",
       &refusals_of<LlmProxyConfig>,
       R"({"allow-plain-http": null, "direct-agents": null, "unserved-agents": null})",
       {wrong_type("/allow-plain-http"), wrong_type("/direct-agents"),
        unknown_value("/unserved-agents")}},
      {"proxy: a misspelled url",
       &refusals_of<LlmProxyConfig>,
       R"({"ulr": "https://proxy.example"})",
       {undeclared("", {"ulr"})}},
      {"proxy: unserved-agents a boolean",
       &refusals_of<LlmProxyConfig>,
       R"({"unserved-agents": true})",
       {unknown_value("/unserved-agents")}},
      {"proxy: unserved-agents capitalised",
       &refusals_of<LlmProxyConfig>,
       R"({"unserved-agents": "Direct"})",
       {unknown_value("/unserved-agents")}},
      {"proxy: every key, a pin of any text",
       &refusals_of<LlmProxyConfig>,
       R"({"url": "https://proxy.example", "server": "work", "ca-sha256": "not hex",
           "allow-plain-http": true, "direct-agents": ["agy", "unknown-agent"],
           "unserved-agents": "direct"})",
       {}},
  };
  // Several rows pin what the schema lets through: a regex that does not compile, a ratio of
  // "abc", an ftp URL and a pin that is not hex all give no refusal, so code reading these values
  // can't take their content as checked. Null is decided key by key: a preset's model may be null
  // but its api-style may not, and the proxy's url may while its allow-plain-http may not.
  // Undeclared keys are refused in the other records tried with one, yet a preset accepts
  // temperature. The array is passed without a count, so a new row needs no change here.
  qv_json_schema::testing::expect_refusals(cases);
}

// The storage mode is matched as exact text, and this test varies only that value. The first loop
// expects no refusal for the four spellings, the second expects one unknown_value refusal for near
// misses. Renaming a mode in the schema breaks the first loop, and a mode added there is covered
// only once its spelling is added to the list here.
TEST(CredentialSectionsValidation, StorageIsOneOfFourModes) {
  // These are the exact spellings, lower case with hyphens between words. EXPECT_EQ does not end
  // the test on a mismatch, so one failing mode still lets the remaining ones run.
  for (const char* accepted : {"plaintext", "encrypted-file", "os-keychain", "broker-only"}) {
    // A new object on each pass keeps the layer to a single storage key. If one object were shared
    // between passes, values pushed earlier could still be in it when the next mode is checked.
    qv_json::Value layer = qv_json::Value::object();
    // Storage is the only key in the layer, which is enough because the credentials record
    // requires none: the table above accepts a layer that has no storage key at all. Any refusal
    // must therefore come from this value.
    layer.push("storage", accepted);
    // Comparing with an empty list rules out every kind of refusal, not just one about storage.
    // The mode is streamed into the message because the compared lists alone would not tell which
    // pass failed.
    EXPECT_EQ(refusals_of<CredentialsConfig>(layer), std::vector<Refusal>{}) << accepted;
  }
  // Each value misses in its own way: a shortened name, a capital letter, an underscore in place
  // of the hyphen, and no text at all. An empty string is thus not the same as leaving the key
  // out, since a layer without storage is accepted.
  for (const char* refused : {"keychain", "Plaintext", "encrypted_file", ""}) {
    qv_json::Value layer = qv_json::Value::object();
    layer.push("storage", refused);
    // The whole list is compared, so the value must give exactly one refusal, placed at /storage
    // because the key sits directly under the record being checked. An additional refusal for the
    // same value would fail the test as well.
    EXPECT_EQ(refusals_of<CredentialsConfig>(layer),
              std::vector<Refusal>{unknown_value("/storage")})
        << refused;
  }
}

// Integer minutes, or bare digits, or up to three parts in the order h, m,
// s, with white space only around the text.
TEST(CredentialSectionsValidation, WaitOutThresholdForms) {
  // Each literal is JSON source, so the quotes inside the raw string decide the type: 15 is a
  // number and "15" is text. The literals are raw, so \t and \n reach the parser as JSON escapes
  // and become a real tab and line break around 1h30m. Parts may be left out, as in 2h5s, which
  // has no minutes. Empty and blank text pass as well, so whoever reads the threshold has to
  // handle text without digits.
  for (const char* accepted :
       {"15", "0", R"("15")", R"("15m")", R"("90s")", R"("1h30m")", R"("1h")", R"("2h5s")",
        R"(" 15m ")", R"("\t1h30m\n")", R"("")", R"("   ")"}) {
    // The threshold type is checked by itself, with the parsed value as the whole document. The
    // result of parse is dereferenced unchecked, so every literal in these lists must be valid
    // JSON; a new text form needs its inner quotes, since 15m without them does not parse.
    EXPECT_EQ(refusals_of<WaitOutThreshold>(*qv_json::parse(accepted)), std::vector<Refusal>{})
        << accepted;
  }
  // Each entry breaks one rule. The text 30m1h has its parts out of order, and 1h30 ends in digits
  // without a unit, though digits alone would pass. Both 15 m and 1h 30m have white space inside
  // the text, M is not taken for m, and d is not a unit. A lone m has no digits, and fractions
  // fail as a number and as text. Null is refused too, so a threshold can't be unset that way.
  for (const char* refused : {"-1", "1.5", "null", R"("15 m")", R"("15M")", R"("30m1h")",
                              R"("1h30")", R"("1.5h")", R"("1h 30m")", R"("m")", R"("15d")"}) {
    // The place is empty because the value is itself the root; inside the switching table the same
    // refusal appears at /wait-out-session-limit-up-to. One no_shape stands for every cause, even
    // for -1, which an integer-only key would report as below_minimum. A failure of the number
    // form and one of the text form are not listed separately.
    EXPECT_EQ(refusals_of<WaitOutThreshold>(*qv_json::parse(refused)),
              std::vector<Refusal>{no_shape("")})
        << refused;
  }
}

}  // namespace
