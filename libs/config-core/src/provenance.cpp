#include "config_core/provenance.hpp"

#include <tuple>

#include "config_core/dotted_key.hpp"

namespace config_core {

namespace {

std::string child_key(std::string_view prefix, std::string_view name) {
  if (prefix.empty())
    return std::string(name);
  std::string key;
  key.reserve(prefix.size() + 1 + name.size());
  key.append(prefix).append(".").append(name);
  return key;
}

// Calls `visit(dotted_key, leaf)` for every leaf of `value`, in key order.
// Members of a layer's tables arrive in byte order already; the maps that
// receive the leaves keep that order whatever the visiting order.
template <class Visit>
void for_each_leaf(const qv_json::Value& value, std::string_view prefix, Visit&& visit) {
  if (!value.is_object()) {
    visit(prefix, value);
    return;
  }
  for (const qv_json::Member& member : value.as_object())
    for_each_leaf(member.value, child_key(prefix, member.key), visit);
}

}  // namespace

void collect_leaves(const qv_json::Value& value, std::string_view prefix, LeafMap& out) {
  for_each_leaf(value, prefix, [&](std::string_view key, const qv_json::Value& leaf) {
    out.insert_or_assign(std::string(key), leaf);
  });
}

void record_layer_provenance(const qv_json::Value& layer_value, provenance::Scope scope,
                             std::optional<std::string_view> label,
                             provenance::Provenance& provenance, std::string_view prefix) {
  for_each_leaf(layer_value, prefix, [&](std::string_view key, const qv_json::Value& leaf) {
    provenance.winning_scope.insert_or_assign(std::string(key), scope);
    provenance.contributions[std::string(key)].push_back({scope, leaf});
    if (label) {
      provenance.source_labels.insert_or_assign(std::string(key), std::string(*label));
    } else if (const auto labelled = provenance.source_labels.find(key);
               labelled != provenance.source_labels.end()) {
      provenance.source_labels.erase(labelled);
    }
  });
}

namespace provenance {

std::optional<Pin> Provenance::pin_refusing_write(std::string_view key, Scope scope) const {
  const ByKey<Scope>::value_type* refusing = nullptr;
  // Lowest scope first, then the shortest key, then byte order.
  const auto rank = [](const ByKey<Scope>::value_type& pin) {
    return std::tuple(pin.second, pin.first.size(), std::string_view(pin.first));
  };
  for (const auto& pin : pins) {
    if (pin.second >= scope || !overlaps(pin.first, key))
      continue;
    if (refusing == nullptr || rank(pin) < rank(*refusing))
      refusing = &pin;
  }
  if (refusing == nullptr)
    return std::nullopt;
  return Pin{refusing->first, refusing->second};
}

}  // namespace provenance

}  // namespace config_core
