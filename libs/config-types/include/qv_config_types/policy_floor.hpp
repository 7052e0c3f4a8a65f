#pragma once
// The security-critical settings: the configuration keys that decide what a
// session may do (its sandbox, secret shielding, what is recorded, where
// credentials live, which providers, accounts and data it may reach, who may
// approve). The configuration engine resolves each of them by its policy
// floor, under which a lower-trust scope may only narrow what a trusted scope
// established; it walks them in the order declared here.
//
// A dotted key is the setting's path in the configuration document, table
// names and key joined by "." exactly as the file spells them. A segment "*"
// stands for any one entry of a table of named entries (every account of
// [credentials.account-policy.<account>], every source of
// [data-sources.<source>]).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qv_config_types::policy_floor {

enum class SecurityCriticalKey : std::uint8_t {
  // [sandbox]
  SandboxMode,
  SandboxProfile,
  SandboxAllowNetwork,
  SandboxDebug,
  SandboxContainers,
  SandboxVm,
  SandboxAllowKvm,
  SandboxRwPaths,
  SandboxOverlayPaths,
  SandboxBlacklistPaths,
  // [secret-shielding]
  SecretShieldingMode,
  SecretShieldingPatterns,
  SecretShieldingSecrets,
  // [monitoring]
  MonitoringProfile,
  MonitoringPlaintextArtifacts,
  MonitoringRecordLlmBodies,
  MonitoringRecordLlmTrafficInQvr,
  MonitoringLlmTrafficMaxBytes,
  // [session]
  SessionTrustClass,
  // [branch] hooks
  BranchPreCreate,
  BranchPostCreate,
  // [extensions]
  ExtensionsDefault,
  ExtensionsTrustUnsigned,
  ExtensionsTrustRequireSignature,
  // [network]
  NetworkAllowDynamicDomains,
  // [credentials]
  CredentialsStorage,
  CredentialsBrokerIsolation,
  CredentialsNativeProjection,
  // top-level key
  AgentSessionUser,
  // [repo.llm-policy]
  RepoLlmPolicyAllowedProviders,
  RepoLlmPolicyAllowedAccounts,
  RepoLlmPolicyClassification,
  RepoLlmPolicyOrganization,
  RepoLlmPolicyTags,
  // [credentials.account-policy.<account>]
  CredentialsAccountPolicyAllowedClassifications,
  CredentialsAccountPolicyAllowedOrganizations,
  CredentialsAccountPolicyAllowedTags,
  CredentialsAccountPolicyAllowedRepos,
  CredentialsAccountPolicyDeniedRepos,
  // [data-sources.<source>]
  DataSourcesAgentAccess,
  DataSourcesAllowedProviders,
  DataSourcesAllowedAccounts,
  DataSourcesHumanAccess,
  DataSourcesMasking,
  DataSourcesReadBudgetSessionsPerHour,
  DataSourcesReadBudgetSnippetsPerHour,
  DataSourcesReadBudgetBytesPerHour,
  DataSourcesWritable,
  DataSourcesReadOnly,
  DataSourcesAllowDynamic,
  DataSourcesAllowedOperations,
  DataSourcesReadBudgetRowsPerHour,
  // [step-up]
  StepUpMethods,
  StepUpLifetime,
  // [breakage-reports]
  BreakageReportsEnabled,
  BreakageReportsDryRun,
  BreakageReportsEndpoint,
  BreakageReportsSubsystems,
  // [credentials.account-limits]
  CredentialsAccountLimitsFallbackExerciseDeviceClass,
  CredentialsAccountLimitsFallbackExerciseRatio,
  CredentialsAccountLimitsProbeEnabled,
  CredentialsAccountLimitsProbeMinInterval,
  CredentialsAccountLimitsProbeStaleAfter,
  CredentialsAccountLimitsProbeMaxPerDay,
  CredentialsAccountLimitsProbeExcludeAccounts,
  // [screen-activity]
  ScreenActivityPaused,
  ScreenActivityExclusionsDenyApps,
  ScreenActivityExclusionsDenyUrls,
  // anti-halting proxy-silence reaction, in both spellings of the section name
  AntiHaltingSnakeProxySilenceOnSilence,
  AntiHaltingKebabProxySilenceOnSilence,
  // [credentials.interventions]
  CredentialsInterventionsCloaking,
  CredentialsInterventionsCloakingRiskAcknowledged,
};

inline constexpr std::size_t kSecurityCriticalKeyCount = 72;

// Every key, in the order the engine walks them.
[[nodiscard]] std::span<const SecurityCriticalKey> all_security_critical_keys();

// The key's dotted path ("credentials.storage"), a static text.
[[nodiscard]] std::string_view dotted(SecurityCriticalKey key);

// Whether the leaf path `path` (a dotted path from a layer, such as
// "data-sources.github.agent-access") is `key`, lies above it or lies below
// it, comparing whole segments: "sandbox" and "sandbox.mode.x" match
// "sandbox.mode", "sandbox.modes" does not. A "*" segment of the key matches
// exactly one segment of the path, whatever it is.
[[nodiscard]] bool matches(SecurityCriticalKey key, std::string_view path);

// The first key, in walk order, that `path` matches; none when the path is
// not security-critical.
[[nodiscard]] std::optional<SecurityCriticalKey> security_critical_key_of(std::string_view path);

// The ordered values of a key that the floor resolves along a ladder, as the
// configuration file spells them, weakest first; empty for a key without
// one. "credentials.storage" climbs the storage modes in the order of
// credential_storage::kAllCredentialStorageModes, the same order the schema
// lists them in.
[[nodiscard]] std::span<const std::string_view> ladder(SecurityCriticalKey key);

}  // namespace qv_config_types::policy_floor
