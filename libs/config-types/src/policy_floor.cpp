/*
 * Lists the security-critical configuration keys as dotted paths and tells whether a given path
 * touches one of them. A key is an enumerator whose ordinal indexes the path table; matches()
 * compares one key with a path segment by segment, and security_critical_key_of() tries the keys
 * in ordinal order. The storage key also has a ladder, the ordered spellings of its modes, which
 * is built at compile time from the mode enum.
 */
#include "qv_config_types/policy_floor.hpp"

#include <algorithm>
#include <array>

#include "qv_config_types/credential_storage.hpp"

namespace qv_config_types::policy_floor {

namespace {

// By ordinal: kDotted[i] is the path of the key numbered i.
constexpr std::array<std::string_view, kSecurityCriticalKeyCount> kDotted = {
    // [sandbox]
    "sandbox.mode",
    "sandbox.profile",
    "sandbox.allow-network",
    "sandbox.debug",
    "sandbox.containers",
    "sandbox.vm",
    "sandbox.allow-kvm",
    "sandbox.rw-paths",
    "sandbox.overlay-paths",
    "sandbox.blacklist-paths",
    // [secret-shielding]
    "secret-shielding.mode",
    "secret-shielding.patterns",
    "secret-shielding.secrets",
    // [monitoring]
    "monitoring.profile",
    "monitoring.plaintext-artifacts",
    "monitoring.record-llm-bodies",
    "monitoring.record-llm-traffic-in-qvr",
    "monitoring.llm-traffic-max-bytes",
    // [session]
    "session.trust-class",
    // [branch] hooks
    "branch.pre-create",
    "branch.post-create",
    // [extensions]
    "extensions.default",
    "extensions.trust.unsigned",
    "extensions.trust.require-signature",
    // [network]
    "network.allow-dynamic-domains",
    // [credentials]
    "credentials.storage",
    "credentials.broker-isolation",
    "credentials.native-projection",
    // top-level key
    "agent-session-user",
    // [repo.llm-policy]
    "repo.llm-policy.allowed-providers",
    "repo.llm-policy.allowed-accounts",
    "repo.llm-policy.classification",
    "repo.llm-policy.organization",
    "repo.llm-policy.tags",
    // [credentials.account-policy.<account>]
    "credentials.account-policy.*.allowed-classifications",
    "credentials.account-policy.*.allowed-organizations",
    "credentials.account-policy.*.allowed-tags",
    "credentials.account-policy.*.allowed-repos",
    "credentials.account-policy.*.denied-repos",
    // [data-sources.<source>]
    "data-sources.*.agent-access",
    "data-sources.*.allowed-providers",
    "data-sources.*.allowed-accounts",
    "data-sources.*.human-access",
    "data-sources.*.masking",
    "data-sources.*.read-budget.sessions-per-hour",
    "data-sources.*.read-budget.snippets-per-hour",
    "data-sources.*.read-budget.bytes-per-hour",
    "data-sources.*.writable",
    "data-sources.*.read-only",
    "data-sources.*.allow-dynamic",
    "data-sources.*.allowed-operations",
    "data-sources.*.read-budget.rows-per-hour",
    // [step-up]
    "step-up.methods",
    "step-up.lifetime",
    // [breakage-reports]
    "breakage-reports.enabled",
    "breakage-reports.dry-run",
    "breakage-reports.endpoint",
    "breakage-reports.subsystems",
    // [credentials.account-limits]
    "credentials.account-limits.fallback-exercise.device-class",
    "credentials.account-limits.fallback-exercise.ratio",
    "credentials.account-limits.probe.enabled",
    "credentials.account-limits.probe.min-interval",
    "credentials.account-limits.probe.stale-after",
    "credentials.account-limits.probe.max-per-day",
    "credentials.account-limits.probe.exclude-accounts",
    // [screen-activity]
    "screen-activity.paused",
    "screen-activity.exclusions.deny-apps",
    "screen-activity.exclusions.deny-urls",
    // anti-halting proxy-silence reaction, in both spellings of the section name
    "anti_halting.proxy_silence.on_silence",
    "anti-halting.proxy_silence.on_silence",
    // [credentials.interventions]
    "credentials.interventions.cloaking",
    "credentials.interventions.cloaking-risk-acknowledged",
};

// Relies on enumerators numbered from 0 without gaps. This order is also the one in which
// security_critical_key_of() searches.
constexpr std::array<SecurityCriticalKey, kSecurityCriticalKeyCount> kAllKeys = [] {
  std::array<SecurityCriticalKey, kSecurityCriticalKeyCount> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys[i] = static_cast<SecurityCriticalKey>(i);
  return keys;
}();

// Stops the build when an enumerator is inserted before the last one without raising the count.
// Whether kDotted lists its paths in enumerator order is not checked, so a new path must be put at
// the position of its enumerator by hand.
static_assert(static_cast<std::size_t>(
                  SecurityCriticalKey::CredentialsInterventionsCloakingRiskAcknowledged) ==
              kSecurityCriticalKeyCount - 1);

// The spellings of the storage modes, in the one order they are declared in.
constexpr auto kStorageLadder = [] {
  using credential_storage::CredentialStorageMode;
  using credential_storage::kAllCredentialStorageModes;
  // Sized from the list of modes, so a new mode lengthens the ladder by itself.
  std::array<std::string_view, kAllCredentialStorageModes.size()> spellings{};
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    // The enum table is indexed by ordinal, while the ladder follows the position in
    // kAllCredentialStorageModes. Going through the ordinal gives the right spelling even where
    // the two differ.
    const auto ordinal = static_cast<std::size_t>(kAllCredentialStorageModes[i]);
    spellings[i] = qv_json_schema::kEnumTable<CredentialStorageMode>.values[ordinal].spelling;
  }
  return spellings;
}();

// The next segment of a dotted path, and the rest after its ".".
struct Split {
  std::string_view segment;
  // Absent after the last segment. A path that ends in a dot has an empty rest instead, which
  // counts as one more segment.
  std::optional<std::string_view> rest;
};

// "sandbox.mode" splits into "sandbox" and "mode", and "mode" into "mode" with no rest. Both parts
// are views into `path`, whose characters must outlive them.
Split split_first(std::string_view path) {
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos)
    return {path, std::nullopt};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

}  // namespace

std::span<const SecurityCriticalKey> all_security_critical_keys() {
  return kAllKeys;
}

// The ordinal is used unchecked as an index, so `key` must be a declared enumerator. The view
// refers to a string literal and stays valid.
std::string_view dotted(SecurityCriticalKey key) {
  return kDotted[static_cast<std::size_t>(key)];
}

// A match holds in both directions. For the key `sandbox.mode`, the path `sandbox` matches, since
// a whole table may carry the key, and so does anything below `sandbox.mode`. `sandbox.modes` does
// not, because segments are compared whole. An empty path is one empty segment and matches none of
// the listed keys.
bool matches(SecurityCriticalKey key, std::string_view path) {
  std::optional<std::string_view> key_rest = dotted(key);
  std::optional<std::string_view> path_rest = path;
  // Segment by segment until either side ends: the shorter is then a dotted
  // prefix of the longer (or both are equal).
  while (key_rest && path_rest) {
    const Split key_part = split_first(*key_rest);
    const Split path_part = split_first(*path_rest);
    // A `*` accepts one segment of any name, so `data-sources.*.masking` covers
    // `data-sources.main.masking`. Only the key acts as a pattern; a `*` in `path` is an ordinary
    // segment.
    if (key_part.segment != "*" && key_part.segment != path_part.segment)
      return false;
    key_rest = key_part.rest;
    path_rest = path_part.rest;
  }
  return true;
}

// Returns the first match in ordinal order, so a path that names a whole table gives only one of
// its keys: `sandbox` yields the key of `sandbox.mode`.
std::optional<SecurityCriticalKey> security_critical_key_of(std::string_view path) {
  const auto found =
      std::ranges::find_if(kAllKeys, [&](SecurityCriticalKey key) { return matches(key, path); });
  if (found == kAllKeys.end())
    return std::nullopt;
  return *found;
}

// An empty span means that the key has no ranking of its values here.
std::span<const std::string_view> ladder(SecurityCriticalKey key) {
  if (key == SecurityCriticalKey::CredentialsStorage)
    return kStorageLadder;
  return {};
}

}  // namespace qv_config_types::policy_floor
