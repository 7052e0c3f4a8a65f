/*
 * Gathers configuration layers from files, workspace text, the environment, flags and the
 * database, and folds them into one value with a record of where each setting came from.
 * load_all_with_workspace_file collects PendingLayer entries; merge_layers then sorts them by
 * scope, strips what earlier pins forbid, merges the rest, records provenance and finally takes
 * the layer's own pins. A file that fails to load either ends the load with an error or, in
 * lenient loading, is skipped and put on an unloaded list. That list is reported through a shared
 * UnloadedLayerWarnings object once merging is done.
 */
#include "config_core/load.hpp"

#include <algorithm>
#include <set>

#include "config_core/dotted_key.hpp"
#include "config_core/env.hpp"
#include "config_core/loader.hpp"
#include "config_core/merge.hpp"
#include "file_text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_config_types/policy_floor.hpp"
#include "qv_platform/host_calls.hpp"

namespace config_core {

namespace {

namespace fs = std::filesystem;
using provenance::Contribution;
using provenance::Provenance;
using provenance::RefusedEnforcement;
using provenance::Scope;
using provenance::TrustTier;
using qv_json::Value;

constexpr std::string_view kEnforced = "enforced";
constexpr std::string_view kIgnoredLine =
    "warning: every setting in that file is being ignored, including any that restricts what a "
    "session may do. Run `qv config --explain-security` to see each layer's load outcome.\n";

// POSIX paths are plain bytes and need not be UTF-8, so the conversion is lossy; use the result
// for messages, not to open a file.
std::string shown(const fs::path& path) {
  return qv_base::utf8_lossy(path.native());
}

std::string faults_detail(const std::vector<LayerFault>& faults) {
  return " \u2014 " + LayerFault::join(faults);
}

// A layer waiting to be merged, with its value as loaded.
struct PendingLayer {
  // Set for database layers only; provenance keeps it as the source label of the leaves the layer
  // wins.
  std::optional<std::string> label;
  // Empty for the environment, flags and database layers, which have no file behind them.
  std::optional<fs::path> path;
  Value value;
  // Decides whether pin requests are taken as written or cut down by security_floor.
  TrustTier tier;
  // The sort key of the merge: a later scope overrides an earlier one unless a pin stands in the
  // way.
  Scope scope;
};

// The layer's own pin requests: the strings of its top-level "enforced"
// list; anything else there is ignored.
std::set<std::string, std::less<>> requested_pins(const Value& layer) {
  std::set<std::string, std::less<>> requests;
  const Value* enforced = layer.find(kEnforced);
  if (enforced == nullptr || !enforced->is_array())
    return requests;
  for (const Value& element : enforced->as_array())
    if (element.is_string())
      requests.insert(element.as_string());
  return requests;
}

// Overlapping requests such as "a" and "a.b" can reach the same leaf twice, so an equal refusal is
// recorded once.
void refuse_enforcement(Provenance& provenance, RefusedEnforcement refused) {
  if (std::ranges::find(provenance.refused_enforcements, refused) ==
      provenance.refused_enforcements.end())
    provenance.refused_enforcements.push_back(std::move(refused));
}

// What an untrusted layer may pin: the leaves it sets itself under each
// request that touch no security-critical setting. The "*" segments of the
// critical keys match any one segment, so a concrete data source or account
// counts as critical.
std::set<std::string, std::less<>> security_floor(
    const PendingLayer& layer, const std::set<std::string, std::less<>>& requests,
    Provenance& provenance) {
  LeafMap leaves;
  collect_leaves(layer.value, {}, leaves);
  // The request list is itself a leaf of the layer; without this a request could pin the list
  // instead of a setting.
  leaves.erase(std::string(kEnforced));
  std::set<std::string, std::less<>> allowed;
  for (const std::string& request : requests) {
    // Tells a request that matched something, even if only critical leaves, from one that matched
    // nothing. The second is refused under the request's own name, with the flag false instead of
    // true.
    bool covered_any = false;
    for (const auto& [leaf, value] : leaves) {
      if (!covers(request, leaf))
        continue;
      covered_any = true;
      if (qv_config_types::policy_floor::security_critical_key_of(leaf))
        refuse_enforcement(provenance, {leaf, true, layer.scope});
      else
        allowed.insert(leaf);
    }
    if (!covered_any)
      refuse_enforcement(provenance, {request, false, layer.scope});
  }
  return allowed;
}

// Appends, so several layers refused at the same key are all kept, in merge order.
void refuse(Provenance& provenance, const std::string& key, Scope scope, const Value& value) {
  provenance.refused_by_pin[key].push_back(Contribution{scope, value});
}

// Removes from `copy` whatever would change a pinned value, recording each
// dropped value that differs from the one in force.
void remove_pinned(Value& copy, Scope scope, const Value& merged, Provenance& provenance) {
  for (const auto& [pinned, pin_scope] : provenance.pins) {
    const Value* in_force = enforcement::find_dotted(merged, pinned);
    // A value that is not a table above the pinned key would replace the
    // table that holds the pinned value: it is refused under its own key.
    if (in_force != nullptr) {
      // A layer that is not a table at all would replace the whole merged value. It is refused
      // under the empty key, and the empty table put in its place merges as a no-op.
      if (!copy.is_object()) {
        refuse(provenance, {}, scope, copy);
        copy = Value::object();
        continue;
      }
      // Visits the tables above the pinned key from the top down: for "a.b.c" it looks at "a",
      // then "a.b". If the layer sets a = 5, that value is refused under "a" and removed, since
      // merging it would wipe out a.b.c.
      for (std::size_t dot = pinned.find('.'); dot != std::string::npos;
           dot = pinned.find('.', dot + 1)) {
        const std::string above = pinned.substr(0, dot);
        const Value* value = enforcement::find_dotted(copy, above);
        if (value == nullptr || value->is_object())
          continue;
        if (!value->is_null()) {  // a null changes nothing
          refuse(provenance, above, scope, *value);
          enforcement::remove_dotted(copy, above);
        }
        // Nothing can lie below a value that is not a table, so deeper prefixes need no look.
        break;
      }
    }
    const Value* value = enforcement::find_dotted(copy, pinned);
    if (value == nullptr)
      continue;
    // A pin may sit on a whole table, so the comparison goes leaf by leaf. With a = {b: 1, c: 2}
    // in force and a layer setting a = {b: 1, c: 3}, only a.c is recorded as refused, yet all of
    // "a" is dropped from the copy.
    LeafMap leaves;
    collect_leaves(*value, pinned, leaves);
    for (const auto& [leaf, leaf_value] : leaves) {
      const Value* current = enforcement::find_dotted(merged, leaf);
      if (current == nullptr || current->is_object() || *current != leaf_value)
        refuse(provenance, leaf, scope, leaf_value);
    }
    enforcement::remove_dotted(copy, pinned);
  }
}

// Lists the settings for which the database's repo layers and the repo file hold different values.
// It compares the layers as loaded, before pins removed anything, so a value that lost to a pin
// still shows up. A key present on one side only is not a divergence.
std::vector<RepoDivergence> repo_divergences(const std::vector<PendingLayer>& layers,
                                             const Provenance& provenance) {
  const auto repo = std::ranges::find(layers, Scope::Repo, &PendingLayer::scope);
  if (repo == layers.end())
    return {};
  LeafMap repo_leaves;
  collect_leaves(repo->value, {}, repo_leaves);
  std::map<std::string, std::pair<Value, std::optional<std::string>>, std::less<>> db_leaves;
  for (const PendingLayer& layer : layers) {
    if (layer.scope != Scope::DbRepo)
      continue;
    LeafMap leaves;
    collect_leaves(layer.value, {}, leaves);
    for (auto& [key, value] : leaves)
      db_leaves.try_emplace(key, std::move(value), layer.label);
  }
  std::vector<RepoDivergence> divergences;
  for (const auto& [key, db] : db_leaves) {
    // Each side keeps its own list of pin requests; a difference there is not a differing setting.
    if (key == kEnforced)
      continue;
    const auto repo_leaf = repo_leaves.find(key);
    if (repo_leaf == repo_leaves.end() || repo_leaf->second == db.first)
      continue;
    std::optional<Scope> pin_scope;
    if (const auto pin = provenance.pins.find(key); pin != provenance.pins.end())
      pin_scope = pin->second;
    divergences.push_back(
        {key, db.second, db.first, repo_leaf->second, Scope::DbRepo, Scope::Repo, pin_scope});
  }
  return divergences;
}

// Folds the layers from the lowest scope to the highest. If a lower layer sets a = 1 and pins "a",
// and a higher one sets a = 2 and b = 3, the result is a = 1, b = 3, with the 2 kept under
// refused_by_pin["a"].
Resolved merge_layers(std::vector<PendingLayer> layers) {
  // Callers push layers in no particular scope order. Stability matters for layers of equal scope:
  // they keep their push order, so the later one overrides.
  std::ranges::stable_sort(layers, std::less<>{}, &PendingLayer::scope);
  Resolved resolved;
  resolved.value = Value::object();
  Provenance& provenance = resolved.provenance;
  for (const PendingLayer& layer : layers) {
    // Several layers can share a scope; the scope is then given the smallest of their tiers.
    const auto [tier, added] = provenance.scope_tiers.try_emplace(layer.scope, layer.tier);
    if (!added)
      tier->second = std::min(tier->second, layer.tier);

    // Works on a copy because the pin requests and the divergence check below need the layer as it
    // was loaded.
    Value copy = layer.value;
    remove_pinned(copy, layer.scope, resolved.value, provenance);
    merge::merge_two_json(resolved.value, copy);
    // Reads the reduced copy, so a refused value never becomes the winner or a contribution.
    record_layer_provenance(copy, layer.scope, layer.label, provenance);
    resolved.layers.push_back({layer.label, layer.path, std::move(copy), layer.tier, layer.scope});

    // Pins are taken after the layer's own merge. Earlier, a layer would be blocked by its own pin
    // and could not set the very value it wants to enforce.
    auto requests = requested_pins(layer.value);
    // Layers of other tiers pin exactly what they ask for, even a key that has no value yet; later
    // layers are then kept from setting it.
    if (layer.tier == TrustTier::Untrusted && !requests.empty())
      requests = security_floor(layer, requests, provenance);
    for (const std::string& request : requests) {
      provenance.enforced_keys.insert(request);
      // try_emplace leaves an existing pin alone, so the lowest scope that pinned a key stays its
      // owner.
      provenance.pins.try_emplace(request, layer.scope);
    }
  }
  // Needs the finished pins to report the scope holding each diverging key, so it runs after the
  // loop.
  resolved.repo_divergences = repo_divergences(layers, provenance);
  return resolved;
}

}  // namespace

// One object, created on first use, serves the whole process, so repeated loads share its record
// of claimed warnings.
UnloadedLayerWarnings& process_unloaded_layer_warnings() {
  static UnloadedLayerWarnings warnings{standard_error_sink()};
  return warnings;
}

// Returns the parsed value, nullopt when the layer is to be skipped, or an error that ends the
// load. A file that does not exist is skipped even in strict mode and is not listed in `unloaded`;
// for CliConfig it is an error.
std::expected<std::optional<Value>, qv_base::ErrorChain> load_file_layer(
    const fs::path& path, Scope scope, Strictness strictness, std::vector<LayerLoadError>& unloaded,
    qv_platform::HostCalls& host) {
  const std::string type = std::string(type_name(scope));
  // A CliConfig file was asked for explicitly, so its failures are errors even in lenient loading.
  const bool strict = strictness == Strictness::Strict || scope == Scope::CliConfig;
  const auto exists = file_exists(host, path);
  if (!exists) {
    if (strict)
      return std::unexpected(
          qv_base::ErrorChain("cannot inspect " + type + " configuration layer at " + shown(path)));
    unloaded.push_back({path, {}, LayerLoadErrorKind::Unreadable, scope});
    return std::nullopt;
  }
  if (!*exists) {
    if (scope == Scope::CliConfig)
      return std::unexpected(qv_base::ErrorChain("missing explicit " + type +
                                                 " configuration layer at " + shown(path)));
    return std::nullopt;
  }
  const std::string invalid =
      "unreadable or invalid " + type + " configuration layer at " + shown(path);
  const auto text = read_utf8_file(host, path);
  if (!text) {
    if (strict)
      return std::unexpected(qv_base::ErrorChain(invalid));
    unloaded.push_back({path, {}, LayerLoadErrorKind::Unreadable, scope});
    return std::nullopt;
  }
  auto layer = loader::parse_layer(*text, scope);
  if (!layer) {
    if (strict)
      return std::unexpected(qv_base::ErrorChain(invalid + faults_detail(layer.error())));
    unloaded.push_back({path, std::move(layer.error()), LayerLoadErrorKind::Invalid, scope});
    return std::nullopt;
  }
  return std::move(layer->value);
}

// Same steps with the POSIX host calls.
std::expected<std::optional<Value>, qv_base::ErrorChain> load_file_layer(
    const fs::path& path, Scope scope, Strictness strictness,
    std::vector<LayerLoadError>& unloaded) {
  return load_file_layer(path, scope, strictness, unloaded, *qv_platform::posix_host_calls());
}

// An error from any step returns at once, before merging. On success the result holds the merged
// value, its provenance and, in lenient loading, the files that were left out.
std::expected<Resolved, qv_base::ErrorChain> load_all_with_workspace_file(
    const paths::Paths& paths, const std::optional<Value>& flags,
    const std::vector<DbLayer>& db_layers,
    const std::optional<workspace_file::WorkspaceFileLayer>& workspace_file, Strictness strictness,
    const LoadContext& context) {
  std::vector<PendingLayer> layers;
  std::vector<LayerLoadError> unloaded;
  // Adds one file layer. An unset path and a skipped file both count as success and add nothing,
  // so the caller sees only errors that end the load.
  const auto add_file = [&](const std::optional<fs::path>& path, Scope scope,
                            TrustTier tier) -> std::expected<void, qv_base::ErrorChain> {
    if (!path)
      return {};
    auto value = load_file_layer(*path, scope, strictness, unloaded, context.host);
    if (!value)
      return std::unexpected(std::move(value.error()));
    if (*value)
      layers.push_back({std::nullopt, *path, std::move(**value), tier, scope});
    return {};
  };

  QV_TRY(add_file(paths.system, Scope::System, TrustTier::Trusted));
  QV_TRY(add_file(paths.user, Scope::User, TrustTier::Trusted));
  if (workspace_file) {
    // The text was read beforehand, so only parsing can fail here; no file access takes place.
    auto layer = loader::parse_layer(workspace_file->text, Scope::WorkspaceFile);
    if (layer) {
      layers.push_back({std::nullopt, fs::path(workspace_file->path), std::move(layer->value),
                        workspace_file->trust_tier(), Scope::WorkspaceFile});
    } else if (strictness == Strictness::Strict) {
      return std::unexpected(qv_base::ErrorChain("invalid WorkspaceFile configuration layer at " +
                                                 workspace_file->path +
                                                 faults_detail(layer.error())));
    } else {
      unloaded.push_back({workspace_file->path, std::move(layer.error()),
                          LayerLoadErrorKind::Invalid, Scope::WorkspaceFile});
    }
  }
  QV_TRY(add_file(paths.repo, Scope::Repo, TrustTier::Untrusted));
  QV_TRY(add_file(paths.repo_user, Scope::RepoUser, TrustTier::Untrusted));
  // A fault in the environment overlay ends the load whatever the strictness. The overlay is added
  // even when it sets nothing.
  Value overlay = QV_TRY(env::env_overlay(context.environment));
  layers.push_back(
      {std::nullopt, std::nullopt, std::move(overlay), TrustTier::OperatorLocal, Scope::Env});
  QV_TRY(add_file(paths.cli_config, Scope::CliConfig, TrustTier::OperatorLocal));
  // Flags and database values do not pass through parse_layer, so canonical puts their keys in the
  // byte order that merging depends on.
  if (flags)
    layers.push_back({std::nullopt, std::nullopt, merge::canonical(*flags),
                      TrustTier::OperatorLocal, Scope::Flags});
  for (const DbLayer& db : db_layers)
    layers.push_back({db.label, std::nullopt, merge::canonical(db.value),
                      default_trust_tier(db.scope), db.scope});

  Resolved resolved = merge_layers(std::move(layers));
  resolved.unloaded = std::move(unloaded);
  // Strict loading returns on the first bad layer, so this has something to report only in lenient
  // loading.
  warn_about_unloaded_layers(resolved.unloaded, context.warnings);
  return resolved;
}

std::expected<Resolved, qv_base::ErrorChain> load_all_with_workspace_file(
    const paths::Paths& paths, const std::optional<Value>& flags,
    const std::vector<DbLayer>& db_layers,
    const std::optional<workspace_file::WorkspaceFileLayer>& workspace_file,
    Strictness strictness) {
  const Environment environment = Environment::of_process();
  return load_all_with_workspace_file(
      paths, flags, db_layers, workspace_file, strictness,
      {environment, process_unloaded_layer_warnings(), *qv_platform::posix_host_calls()});
}

void warn_about_unloaded_layers(const std::vector<LayerLoadError>& unloaded,
                                UnloadedLayerWarnings& warnings) {
  // Built in the same order as `unloaded`, so an index returned by claim also selects the full
  // entry with its faults.
  std::vector<std::pair<fs::path, LayerLoadErrorKind>> keys;
  keys.reserve(unloaded.size());
  for (const LayerLoadError& entry : unloaded)
    keys.emplace_back(entry.path, entry.kind);
  std::string text;
  for (const std::size_t index : warnings.claim(keys))
    text.append("warning: ").append(unloaded[index].to_string()).append("\n").append(kIgnoredLine);
  // All warnings of one load go out in a single emit call, and none is made when nothing was
  // claimed.
  if (!text.empty())
    warnings.emit(text);
}

void warn_about_unloaded_layers(const std::vector<LayerLoadError>& unloaded) {
  warn_about_unloaded_layers(unloaded, process_unloaded_layer_warnings());
}

}  // namespace config_core
