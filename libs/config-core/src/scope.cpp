/*
 * Answers what a configuration scope is called and which trust tier it has by default, all from
 * one constant table. Each lookup uses the scope's numeric value as the row index, so the rows
 * must follow the enum's order. The names returned are views of string literals and stay valid for
 * the whole run.
 */
#include "config_core/scope.hpp"

namespace config_core::provenance {

namespace {

struct ScopeRow {
  Scope scope;
  std::string_view type_name;
  std::string_view display_name;
  TrustTier default_tier;
};

// Indexed by the scope's value.
constexpr std::array<ScopeRow, kScopeCount> kScopes = {{
    {Scope::BuiltIn, "BuiltIn", "built-in", TrustTier::Trusted},
    {Scope::System, "System", "system", TrustTier::Trusted},
    {Scope::DbOrg, "DbOrg", "db-org", TrustTier::Trusted},
    {Scope::DbTeam, "DbTeam", "db-team", TrustTier::Trusted},
    {Scope::WorkspaceFile, "WorkspaceFile", "workspace-file", TrustTier::Untrusted},
    {Scope::User, "User", "user", TrustTier::Trusted},
    {Scope::DbWorkspace, "DbWorkspace", "db-workspace", TrustTier::Trusted},
    {Scope::Repo, "Repo", "repo", TrustTier::Untrusted},
    {Scope::DbRepo, "DbRepo", "db-repo", TrustTier::Trusted},
    {Scope::RepoUser, "RepoUser", "repo-user", TrustTier::Untrusted},
    {Scope::Env, "Env", "environment", TrustTier::OperatorLocal},
    {Scope::CliConfig, "CliConfig", "cli-config", TrustTier::OperatorLocal},
    {Scope::Flags, "Flags", "command-line", TrustTier::OperatorLocal},
}};

constexpr bool rows_in_scope_order() {
  for (std::size_t i = 0; i < kScopes.size(); ++i) {
    // With the User row placed at index 4, its value 5 would differ from 4 and the build would
    // stop.
    if (static_cast<std::size_t>(kScopes[i].scope) != i)
      return false;
  }
  return true;
}
static_assert(rows_in_scope_order(), "kScopes is indexed by the scope's value");

// Derived from the table, so the two cannot disagree; static storage lets all_scopes return a span
// over it.
constexpr std::array<Scope, kScopeCount> kAllScopes = [] {
  std::array<Scope, kScopeCount> scopes{};
  for (std::size_t i = 0; i < kScopes.size(); ++i)
    scopes[i] = kScopes[i].scope;
  return scopes;
}();

const ScopeRow& row(Scope scope) {
  // at() throws std::out_of_range for a value cast from outside the enum.
  return kScopes.at(static_cast<std::size_t>(scope));
}

}  // namespace

std::span<const Scope, kScopeCount> all_scopes() {
  return kAllScopes;
}

std::string_view display_name(Scope scope) {
  return row(scope).display_name;
}

std::string_view type_name(Scope scope) {
  return row(scope).type_name;
}

TrustTier default_trust_tier(Scope scope) {
  return row(scope).default_tier;
}

}  // namespace config_core::provenance
