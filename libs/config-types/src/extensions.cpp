/*
 * Finds reserved extension names used as extension tables in one configuration layer. Each fault
 * is a dotted path with a message, the one for `default` first and those under `trust` after it in
 * sorted order; an empty result means no such use.
 */
#include "qv_config_types/extensions.hpp"

#include <algorithm>
#include <string_view>

namespace qv_config_types::extensions {

namespace {

constexpr std::string_view kDefaultMessage =
    "`default` is the [extensions] default-set list and a reserved name; no Extension may be "
    "named `default`";
constexpr std::string_view kTrustMessage =
    "`trust` is the [extensions.trust] install policy and a reserved name; no Extension may be "
    "named `trust`";

bool is_install_policy_key(std::string_view key) {
  return key == "unsigned" || key == "require-signature";
}

}  // namespace

std::vector<ReservedNameFault> reserved_name_faults(const qv_json::Value& layer) {
  std::vector<ReservedNameFault> faults;
  const qv_json::Value* extensions = layer.find("extensions");
  if (extensions == nullptr || !extensions->is_object())
    return faults;

  // Only a table counts as a fault here: the default set itself is a list.
  if (const qv_json::Value* defaults = extensions->find("default");
      defaults != nullptr && defaults->is_object()) {
    faults.push_back({"extensions.default", std::string(kDefaultMessage)});
  }

  if (const qv_json::Value* trust = extensions->find("trust");
      trust != nullptr && trust->is_object()) {
    std::vector<std::string_view> keys;
    for (const qv_json::Member& member : trust->as_object()) {
      if (!is_install_policy_key(member.key))
        keys.push_back(member.key);
    }
    // Sorting comes first because unique drops only adjacent repeats. The views borrow their
    // characters from `layer`, and the faults copy them.
    std::ranges::sort(keys);
    const auto [repeated, end] = std::ranges::unique(keys);
    keys.erase(repeated, end);
    for (std::string_view key : keys)
      faults.push_back({"extensions.trust." + std::string(key), std::string(kTrustMessage)});
  }
  return faults;
}

}  // namespace qv_config_types::extensions
