#pragma once
// Where a configuration layer comes from, and how far it is trusted.
//
// The numeric order of `Scope` is the merge order: a layer of a higher scope
// is merged over the layers of lower scopes, and a pin declared at a lower
// scope binds every later layer. Each scope has two names: the display name
// that refusals show a person ("user", "command-line") and the type name
// that load errors and warnings use (`User`, `Flags`).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace config_core::provenance {

enum class Scope : std::uint8_t {
  BuiltIn = 0,
  System = 1,
  DbOrg = 2,
  DbTeam = 3,
  WorkspaceFile = 4,
  User = 5,
  DbWorkspace = 6,
  Repo = 7,
  DbRepo = 8,
  RepoUser = 9,
  Env = 10,
  CliConfig = 11,
  Flags = 12,
};

inline constexpr std::size_t kScopeCount = 13;

// Only untrusted layers are treated differently (they cannot pin and cannot
// lower the security floor); the other two tiers are kept for provenance.
enum class TrustTier : std::uint8_t {
  Untrusted = 0,
  OperatorLocal = 1,
  Trusted = 2,
};

// Every scope, in merge order.
[[nodiscard]] std::span<const Scope, kScopeCount> all_scopes();

// "built-in", "system", ..., "environment", "cli-config", "command-line".
[[nodiscard]] std::string_view display_name(Scope scope);
// "BuiltIn", "System", ..., "Env", "CliConfig", "Flags".
[[nodiscard]] std::string_view type_name(Scope scope);
// The tier a layer of this scope gets unless the caller vouches otherwise:
// a workspace file counts as untrusted until its enrollment is checked
// (WorkspaceFileLayer::trust_tier).
[[nodiscard]] TrustTier default_trust_tier(Scope scope);

}  // namespace config_core::provenance
