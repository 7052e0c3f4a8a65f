/*
 * Checks a fixed sequence of guarded configuration keys and how dotted paths are matched against
 * it. The tests tie three things together: an enumerator's numeric value, its position in
 * all_security_critical_keys() and its dotted text. Because security_critical_key_of answers with
 * one key even where a path covers several, that order also decides the answer, so moving a key
 * can change lookups as well as the index checks. The ladder test then walks the same sequence to
 * single out the one key whose values are ranked.
 */
#include "qv_config_types/policy_floor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qv_config_types::policy_floor::SecurityCriticalKey;
using namespace qv_config_types::policy_floor;

TEST(SecurityCriticalKeys, SeventyTwoDistinctKeysInWalkOrder) {
  const auto keys = all_security_critical_keys();
  ASSERT_EQ(keys.size(), 72U);
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Enumerator values must run from 0 without gaps in list order; inserting a key in the middle
    // of the enum alone breaks this from that index on.
    EXPECT_EQ(static_cast<std::size_t>(keys[i]), i);
    texts.insert(dotted(keys[i]));
  }
  EXPECT_EQ(texts.size(), 72U);

  // The samples include texts that are hard to derive from the enumerator: starred segments, and
  // the anti_halting and anti-halting spellings, which are two separate keys.
  const std::pair<SecurityCriticalKey, std::string_view> named[] = {
      {SecurityCriticalKey::SandboxMode, "sandbox.mode"},
      {SecurityCriticalKey::CredentialsStorage, "credentials.storage"},
      {SecurityCriticalKey::AgentSessionUser, "agent-session-user"},
      {SecurityCriticalKey::RepoLlmPolicyAllowedProviders, "repo.llm-policy.allowed-providers"},
      {SecurityCriticalKey::RepoLlmPolicyAllowedAccounts, "repo.llm-policy.allowed-accounts"},
      {SecurityCriticalKey::RepoLlmPolicyClassification, "repo.llm-policy.classification"},
      {SecurityCriticalKey::CredentialsAccountPolicyDeniedRepos,
       "credentials.account-policy.*.denied-repos"},
      {SecurityCriticalKey::DataSourcesReadBudgetRowsPerHour,
       "data-sources.*.read-budget.rows-per-hour"},
      {SecurityCriticalKey::AntiHaltingSnakeProxySilenceOnSilence,
       "anti_halting.proxy_silence.on_silence"},
      {SecurityCriticalKey::AntiHaltingKebabProxySilenceOnSilence,
       "anti-halting.proxy_silence.on_silence"},
      {SecurityCriticalKey::CredentialsInterventionsCloakingRiskAcknowledged,
       "credentials.interventions.cloaking-risk-acknowledged"},
  };
  for (const auto& [key, text] : named)
    EXPECT_EQ(dotted(key), text);
  EXPECT_EQ(dotted(keys.front()), "sandbox.mode");
  // Index 39 is the fortieth key, so a key added or dropped before it shows up here.
  EXPECT_EQ(dotted(keys[39]), "data-sources.*.agent-access");
}

struct MatchCase {
  const char* path;
  // Where a path covers several keys, the earliest in list order; nullopt where none matches.
  std::optional<SecurityCriticalKey> first_match;
};

// A path matches when either side is a whole-segment prefix of the other: `sandbox` covers
// `sandbox.mode`, and `sandbox.mode.inner` lies beneath it. The trailing dot keeps `sandbox.` from
// counting as `sandbox`. In `data-sources.a.b.agent-access` the star takes `a`, leaving `b` to
// face `agent-access`.
TEST(SecurityCriticalKeys, PathsMatchWholeSegmentsAndStarsMatchOneSegment) {
  const MatchCase cases[] = {
      {"sandbox", SecurityCriticalKey::SandboxMode},
      {"sandbox.mode", SecurityCriticalKey::SandboxMode},
      {"sandbox.mode.inner", SecurityCriticalKey::SandboxMode},
      {"sandbox.modes", std::nullopt},
      {"sandbox.", std::nullopt},
      {"sandbox.allow-kvm", SecurityCriticalKey::SandboxAllowKvm},
      {"credentials", SecurityCriticalKey::CredentialsStorage},
      {"credentials.storage.mode", SecurityCriticalKey::CredentialsStorage},
      {"credentials.plaintext-acknowledged", std::nullopt},
      // A named entry of a table of entries is matched through "*".
      {"data-sources.github.agent-access", SecurityCriticalKey::DataSourcesAgentAccess},
      {"data-sources.mail:work.read-budget.bytes-per-hour",
       SecurityCriticalKey::DataSourcesReadBudgetBytesPerHour},
      {"data-sources.github", SecurityCriticalKey::DataSourcesAgentAccess},
      {"data-sources.github.path", std::nullopt},
      {"data-sources.a.b.agent-access", std::nullopt},
      {"credentials.account-policy.work.allowed-repos",
       SecurityCriticalKey::CredentialsAccountPolicyAllowedRepos},
      {"credentials.account-policy",
       SecurityCriticalKey::CredentialsAccountPolicyAllowedClassifications},
      {"anti-halting.proxy_silence.on_silence",
       SecurityCriticalKey::AntiHaltingKebabProxySilenceOnSilence},
      {"anti_halting", SecurityCriticalKey::AntiHaltingSnakeProxySilenceOnSilence},
      {"agent-session-user", SecurityCriticalKey::AgentSessionUser},
      {"agent-session", std::nullopt},
      {"", std::nullopt},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(security_critical_key_of(c.path), c.first_match) << c.path;
  }
}

TEST(SecurityCriticalKeys, OnlyTheStorageModeClimbsALadderWeakestFirst) {
  for (SecurityCriticalKey key : all_security_critical_keys()) {
    if (key == SecurityCriticalKey::CredentialsStorage) {
      // std::ranges::equal compares in order, so the same four words in another order fail.
      EXPECT_TRUE(std::ranges::equal(
          ladder(key), std::vector<std::string_view>{"plaintext", "encrypted-file", "os-keychain",
                                                     "broker-only"}));
    } else {
      EXPECT_TRUE(ladder(key).empty()) << dotted(key);
    }
  }
}

TEST(SecurityCriticalKeys, AStarInThePathIsNoWildcard) {
  // The key's own star accepts the literal segment `*`; in the second path `*` must equal `mode`
  // and does not.
  EXPECT_TRUE(matches(SecurityCriticalKey::DataSourcesMasking, "data-sources.*.masking"));
  EXPECT_FALSE(matches(SecurityCriticalKey::SandboxMode, "sandbox.*"));
}

}  // namespace
