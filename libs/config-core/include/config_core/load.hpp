#pragma once
// The layered load: every configuration layer that applies, merged into one
// resolved configuration with the provenance of each setting and the pins.
//
//   auto resolved = config_core::load_all_with_workspace_file(
//       config_core::paths::discover_paths(std::nullopt), std::nullopt, {}, std::nullopt,
//       config_core::Strictness::Lenient);
//
// Layers are merged from the lowest scope to the highest; layers of one scope
// keep the order system, user, workspace file, repository, repository user,
// environment, explicit file, command line, then the database layers in the
// caller's order. A key a layer lists in its top-level "enforced" list is
// pinned: no later layer can change the value in force there, and a value a
// later layer gives it is dropped and kept in refused_by_pin. An untrusted
// layer may pin only leaves it sets itself that touch no security-critical
// setting; its other requests are kept as refused enforcements.
//
// Strict loading fails on an unusable file; lenient loading leaves it out,
// lists it in `unloaded` and warns about it once per process. A missing
// system, user or repository file is never a fault; a missing explicit
// file always is.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_core/environment.hpp"
#include "config_core/layer_fault.hpp"
#include "config_core/paths.hpp"
#include "config_core/provenance.hpp"
#include "config_core/scope.hpp"
#include "config_core/warn_once.hpp"
#include "config_core/workspace_file.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_json/value.hpp"

namespace qv_platform {
class HostCalls;
}

namespace config_core {

enum class Strictness : std::uint8_t {
  // An unusable file fails the load.
  Strict,
  // An unusable file contributes nothing and is reported.
  Lenient,
};

// A layer supplied from a database; its tier is its scope's default. Its
// value is merged as merge::canonical makes it: members in key order, and of
// a key repeated in one object only the last member.
struct DbLayer {
  std::optional<std::string> label;
  qv_json::Value value;
  provenance::Scope scope = provenance::Scope::DbOrg;
};

// A layer as it was merged: its value less the keys a pin refused.
struct LoadedLayer {
  std::optional<std::string> label;
  std::optional<std::filesystem::path> path;
  qv_json::Value value;
  provenance::TrustTier tier = provenance::TrustTier::Untrusted;
  provenance::Scope scope = provenance::Scope::BuiltIn;

  friend bool operator==(const LoadedLayer&, const LoadedLayer&) = default;
};

// A leaf on which the repository's database layer and the repository file
// disagree.
struct RepoDivergence {
  std::string key;
  std::optional<std::string> db_label;
  qv_json::Value db_value;
  qv_json::Value repo_value;
  provenance::Scope db_scope = provenance::Scope::DbRepo;
  provenance::Scope repo_scope = provenance::Scope::Repo;
  // The scope of a pin on exactly this key.
  std::optional<provenance::Scope> pin_scope;

  friend bool operator==(const RepoDivergence&, const RepoDivergence&) = default;
};

struct Resolved {
  qv_json::Value value;  // a table unless a layer that is not one replaced it
  provenance::Provenance provenance;
  std::vector<LoadedLayer> layers;               // in merge order
  std::vector<RepoDivergence> repo_divergences;  // in key order
  // In load order: system, user, workspace file, repository, repository user.
  std::vector<LayerLoadError> unloaded;
};

// The unloaded layers already warned about, by path (compared by
// components) and kind: one process default; tests make their own.
using UnloadedLayerWarnings = WarnedSet<std::pair<std::filesystem::path, LayerLoadErrorKind>>;
[[nodiscard]] UnloadedLayerWarnings& process_unloaded_layer_warnings();

// What a load reads besides its files' paths.
struct LoadContext {
  const Environment& environment;
  UnloadedLayerWarnings& warnings;
  qv_platform::HostCalls& host;
};

// The value of the file layer at `path`; none when the file is absent or,
// leniently, unusable (then appended to `unloaded`). The explicit file
// (CliConfig) is always loaded strictly, and its absence is an error.
[[nodiscard]] std::expected<std::optional<qv_json::Value>, qv_base::ErrorChain> load_file_layer(
    const std::filesystem::path& path, provenance::Scope scope, Strictness strictness,
    std::vector<LayerLoadError>& unloaded, qv_platform::HostCalls& host);
[[nodiscard]] std::expected<std::optional<qv_json::Value>, qv_base::ErrorChain> load_file_layer(
    const std::filesystem::path& path, provenance::Scope scope, Strictness strictness,
    std::vector<LayerLoadError>& unloaded);

// The resolved configuration of every layer that applies. `flags`, like the
// database layers, is merged as merge::canonical makes it.
[[nodiscard]] std::expected<Resolved, qv_base::ErrorChain> load_all_with_workspace_file(
    const paths::Paths& paths, const std::optional<qv_json::Value>& flags,
    const std::vector<DbLayer>& db_layers,
    const std::optional<workspace_file::WorkspaceFileLayer>& workspace_file, Strictness strictness,
    const LoadContext& context);
[[nodiscard]] std::expected<Resolved, qv_base::ErrorChain> load_all_with_workspace_file(
    const paths::Paths& paths, const std::optional<qv_json::Value>& flags,
    const std::vector<DbLayer>& db_layers,
    const std::optional<workspace_file::WorkspaceFileLayer>& workspace_file, Strictness strictness);

// For each entry not yet warned about: "warning: " and its text, then the
// line saying every setting of that file is ignored.
void warn_about_unloaded_layers(const std::vector<LayerLoadError>& unloaded,
                                UnloadedLayerWarnings& warnings);
void warn_about_unloaded_layers(const std::vector<LayerLoadError>& unloaded);

}  // namespace config_core
