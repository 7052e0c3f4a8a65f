/*
 * Merges JSON values and reads or removes settings by dotted key. Merging finds members by binary
 * search, so tables must be in byte order of their keys; canonical brings a value into that order.
 */
#include "config_core/merge.hpp"

#include <algorithm>

namespace config_core {

using qv_json::Member;
using qv_json::Value;

// Tables merge member by member; anything else, arrays included, is replaced whole, and a null
// leaves the base alone. {a: {x: 1}} with {a: {y: 2}} gives {a: {x: 1, y: 2}}.
void merge::merge_two_json(Value& base, Value overlay) {
  if (overlay.is_null())
    return;
  if (!base.is_object() || !overlay.is_object()) {
    base = std::move(overlay);
    return;
  }
  auto& entries = base.as_object();
  for (Member& entry : overlay.as_object()) {
    auto place = std::ranges::lower_bound(entries, entry.key, std::less<>{}, &Member::key);
    // insert may reallocate, so `place` must be taken from its result.
    if (place == entries.end() || place->key != entry.key)
      place = entries.insert(place, Member{entry.key, Value()});
    merge_two_json(place->value, std::move(entry.value));
  }
}

// Sorts tables at every depth. The stable sort keeps duplicates in order, so the last one wins:
// {b: 1, a: 2, b: 3} becomes {a: 2, b: 3}.
Value merge::canonical(Value value) {
  if (value.is_array()) {
    for (Value& element : value.as_array())
      element = canonical(std::move(element));
    return value;
  }
  if (!value.is_object())
    return value;
  qv_json::Object& members = value.as_object();
  std::ranges::stable_sort(members, std::less<>{}, &Member::key);
  qv_json::Object unique;
  unique.reserve(members.size());
  for (Member& member : members) {
    member.value = canonical(std::move(member.value));
    if (!unique.empty() && unique.back().key == member.key)
      unique.back() = std::move(member);
    else
      unique.push_back(std::move(member));
  }
  members = std::move(unique);
  return value;
}

const Value* enforcement::find_dotted(const Value& value, std::string_view key) {
  const Value* at = &value;
  while (true) {
    const std::size_t dot = key.find('.');
    at = at->find(key.substr(0, dot));  // nullptr for a value that is not a table
    if (at == nullptr || dot == std::string_view::npos)
      return at;
    key.remove_prefix(dot + 1);
  }
}

// Does nothing if the path is missing. Tables above the key stay even when emptied: removing "a.b"
// from {a: {b: 1}} leaves {a: {}}.
void enforcement::remove_dotted(Value& value, std::string_view key) {
  Value* table = &value;
  while (true) {
    if (!table->is_object())
      return;
    const std::size_t dot = key.find('.');
    auto& entries = table->as_object();
    const auto found = std::ranges::find(entries, key.substr(0, dot), &Member::key);
    if (found == entries.end())
      return;
    if (dot == std::string_view::npos) {
      entries.erase(found);
      return;
    }
    table = &found->value;
    key.remove_prefix(dot + 1);
  }
}

}  // namespace config_core
