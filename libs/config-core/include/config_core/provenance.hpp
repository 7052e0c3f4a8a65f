#pragma once
// Where every setting of a resolved configuration came from, and the pins
// that bind later layers.
//
// The layered load fills a `Provenance` while it merges: after each layer it
// calls record_layer_provenance with the layer's value (less the keys a pin
// refused). A caller about to write a key asks pin_refusing_write first:
//
//   if (auto pin = resolved.provenance.pin_refusing_write(key, Scope::User))
//     return std::unexpected(PinnedWrite{"save", key, Scope::User, pin->key, pin->scope});
//
// Every map is ordered by key in byte order, as the configuration's own
// tables are.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config_core/scope.hpp"
#include "qv_json/value.hpp"

namespace config_core {

// Dotted leaf key to a copy of the leaf's value.
using LeafMap = std::map<std::string, qv_json::Value, std::less<>>;

// Adds every leaf of `value` to `out`, replacing a leaf already there. A leaf
// is any value that is not a table: an array is one leaf, never entered, and
// an empty table has none. `prefix` is the dotted key of `value` itself;
// empty means the top level, where a value that is not a table is recorded
// under the empty key.
void collect_leaves(const qv_json::Value& value, std::string_view prefix, LeafMap& out);

namespace provenance {

// One value a layer gave a leaf.
struct Contribution {
  Scope scope;
  qv_json::Value value;

  friend bool operator==(const Contribution&, const Contribution&) = default;
};

// A declaration in the "enforced" list of an untrusted layer that did not
// become a pin: `security_critical` for a key overlapping a security-critical
// setting, otherwise a key under which that layer sets nothing.
struct RefusedEnforcement {
  std::string key;
  bool security_critical = false;
  Scope scope = Scope::BuiltIn;

  friend bool operator==(const RefusedEnforcement&, const RefusedEnforcement&) = default;
};

// A pin: the pinned dotted key and the scope of the first layer that pinned it.
struct Pin {
  std::string key;
  Scope scope = Scope::BuiltIn;

  friend bool operator==(const Pin&, const Pin&) = default;
};

template <class T>
using ByKey = std::map<std::string, T, std::less<>>;

struct Provenance {
  // No two entries are equal in all three fields.
  std::vector<RefusedEnforcement> refused_enforcements;
  // The scope of the last layer that set the leaf (values refused by a pin
  // do not count).
  ByKey<Scope> winning_scope;
  // Every value a merged layer gave the leaf, in merge order.
  ByKey<std::vector<Contribution>> contributions;
  // Every key that became a pin request in any layer, pinned or not.
  std::set<std::string, std::less<>> enforced_keys;
  // Each pinned key with the scope of the first layer that pinned it.
  ByKey<Scope> pins;
  // For a leaf whose last value came from a database layer, that layer's
  // source label.
  ByKey<std::string> source_labels;
  // Values later layers gave a pinned key that differed from the value in
  // force, and were dropped.
  ByKey<std::vector<Contribution>> refused_by_pin;
  // The tier of each scope that supplied a layer: the lowest of its layers'.
  std::map<Scope, TrustTier> scope_tiers;

  // The pin that refuses writing `key` at `scope`, or nothing when the write
  // may proceed. Only pins of a strictly lower scope refuse, and only when
  // their key overlaps `key` (either covers the other). Of several, the one
  // of the lowest scope wins, then the shortest key, then the first in byte
  // order. Reads `pins` only.
  [[nodiscard]] std::optional<Pin> pin_refusing_write(std::string_view key, Scope scope) const;

  friend bool operator==(const Provenance&, const Provenance&) = default;
};

}  // namespace provenance

// Records the leaves of one merged layer: each becomes won by `scope`, gains
// the contribution (scope, value), and takes `label` as its source label, or
// loses the label an earlier layer left when `label` is none. A null leaf is
// recorded like any other. `prefix` is the dotted key of `layer_value`;
// the layered load passes the whole layer with an empty prefix.
void record_layer_provenance(const qv_json::Value& layer_value, provenance::Scope scope,
                             std::optional<std::string_view> label,
                             provenance::Provenance& provenance, std::string_view prefix = {});

}  // namespace config_core
