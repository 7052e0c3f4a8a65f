/*
 * Turns the TOML text of one layer into a checked value. parse_layer converts the text, rewrites
 * two older layouts in place and then gathers faults from the retired-key, reserved-name and
 * schema checks. The rewrites come first so that the checks see the current layout. Helpers keep
 * object members in byte order of their keys, which merging relies on later.
 */
#include "config_core/loader.hpp"

#include <algorithm>
#include <array>

#include "qv_config_types/extensions.hpp"
#include "toml_to_json.hpp"

namespace config_core::loader {

namespace {

using qv_json::Member;
using qv_json::Object;
using qv_json::Value;

Object::iterator member_named(Object& object, std::string_view key) {
  return std::ranges::find(object, key, &Member::key);
}

// Inserts `member` where byte order of keys puts it, in an object already in
// that order.
void insert_in_key_order(Object& object, Member member) {
  const auto place = std::ranges::lower_bound(object, member.key, std::less<>{}, &Member::key);
  object.insert(place, std::move(member));
}

// The members in byte order of their keys, whatever order `object` holds
// them in (a value built from TOML is in that order already).
Object sorted_by_key(Object object) {
  std::ranges::stable_sort(object, std::less<>{}, &Member::key);
  return object;
}
// The pointers refer into `object` and hold only while it is neither changed nor destroyed.
std::vector<const Member*> by_key(const Object& object) {
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const Member& member : object)
    members.push_back(&member);
  std::ranges::stable_sort(members, std::less<>{},
                           [](const Member* m) -> const std::string& { return m->key; });
  return members;
}

}  // namespace

// Lifts the members of "general" to the top level, where an existing key wins: with a = 9 at the
// top and general = {a: 1, b: 2}, the result is a = 9, b = 2. A "general" that is not a table goes
// back unchanged.
void flatten_general_section(Value& value) {
  if (!value.is_object())
    return;
  Object& top = value.as_object();
  const auto general = member_named(top, "general");
  if (general == top.end())
    return;
  // Taken out before the lift: the inserts below may move the top-level members, and a member
  // itself named "general" must find the name free.
  Member removed = std::move(*general);
  top.erase(general);
  if (!removed.value.is_object()) {
    insert_in_key_order(top, std::move(removed));
    return;
  }
  for (Member& moved : sorted_by_key(std::move(removed.value.as_object()))) {
    if (member_named(top, moved.key) == top.end())
      insert_in_key_order(top, std::move(moved));
  }
}

// Reduces a "default-agents" table holding just an "agents" array to that array and drops an empty
// table. Other shapes stay as they are for the later checks.
void unwrap_legacy_default_agents_table(Value& value) {
  if (!value.is_object())
    return;
  Object& top = value.as_object();
  const auto legacy = member_named(top, "default-agents");
  if (legacy == top.end() || !legacy->value.is_object())
    return;
  Object& table = legacy->value.as_object();
  const auto agents = member_named(table, "agents");
  if (agents == table.end()) {
    if (table.empty())
      top.erase(legacy);
    return;
  }
  if (table.size() == 1 && agents->value.is_array()) {
    // The list lives inside the table being overwritten, so it is moved out before the assignment.
    Value list = std::move(agents->value);
    legacy->value = std::move(list);
  }
}

// An empty table counts as a leaf, so even a bare [extras] yields a path and hence a fault.
void collect_leaf_paths(const Value& value, std::string_view prefix,
                        std::vector<std::string>& out) {
  if (!value.is_object() || value.as_object().empty()) {
    out.emplace_back(prefix);
    return;
  }
  for (const Member* member : by_key(value.as_object()))
    collect_leaf_paths(member->value, std::string(prefix) + "." + member->key, out);
}

std::vector<LayerFault> retired_key_faults(const Value& value) {
  constexpr std::string_view kRetired = "extras";
  const Value* extras = value.find(kRetired);
  if (extras == nullptr)
    return {};
  std::vector<std::string> paths;
  collect_leaf_paths(*extras, kRetired, paths);
  std::vector<LayerFault> faults;
  faults.reserve(paths.size());
  for (std::string& path : paths) {
    // Keeps the part after "extras": "extras.a.b" gives ".a.b" and so "extensions.a.b". The
    // message is built before `path` is moved from.
    std::string message = "retired key; it is now extensions" + path.substr(kRetired.size());
    faults.push_back(LayerFault::at_key(std::move(path), std::move(message)));
  }
  return faults;
}

std::expected<ParsedLayer, std::vector<LayerFault>> parse_layer(std::string_view text,
                                                                provenance::Scope scope) {
  auto converted = toml_to_json(text);
  // Without a parsed value no other check can run, so a syntax error is the sole fault.
  if (!converted)
    return std::unexpected(std::vector{LayerFault::from_toml_error(text, converted.error())});
  Value value = std::move(*converted);
  flatten_general_section(value);
  unwrap_legacy_default_agents_table(value);

  // The three checks add to one list, so a layer with several mistakes reports them together.
  std::vector<LayerFault> faults = retired_key_faults(value);
  for (auto& reserved : qv_config_types::extensions::reserved_name_faults(value))
    faults.push_back(LayerFault::at_key(std::move(reserved.path), std::move(reserved.message)));
  for (LayerFault& fault : schema_faults(value))
    faults.push_back(std::move(fault));
  if (!faults.empty())
    return std::unexpected(std::move(faults));
  return ParsedLayer{std::move(value), scope};
}

}  // namespace config_core::loader
