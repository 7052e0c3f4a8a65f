#pragma once
// Name matching for `InsensitivePreserving` engines: a name is stored exactly
// as created and found under any capitalisation. Every function takes
// `ignore_case`; with false it is the plain exact-match operation.
//
// Folding maps each character to its full Unicode lowercase mapping, one
// character at a time with no context (U+0130 becomes "i" + U+0307, a final
// sigma is not special), so "Straße" and "STRASSE" stay different. Bytes that
// are not valid UTF-8 fold to themselves.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvelfs_core::vfs::casefold {

[[nodiscard]] bool names_equal_ignore_case(std::string_view a, std::string_view b);

[[nodiscard]] inline bool names_equal(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? names_equal_ignore_case(a, b) : a == b;
}

// The folded form used where one key must stand for every capitalisation.
[[nodiscard]] std::string fold_key(std::string_view name, bool ignore_case);

// Map operations over any ordered or hashed map keyed by std::string. An
// exact match always wins; otherwise the first equal key in iteration order.
template <class Map>
[[nodiscard]] const std::string* find_key(const Map& map, std::string_view name, bool ignore_case) {
  if (const auto exact = map.find(std::string(name)); exact != map.end())
    return &exact->first;
  if (!ignore_case)
    return nullptr;
  for (const auto& entry : map) {
    if (names_equal_ignore_case(entry.first, name))
      return &entry.first;
  }
  return nullptr;
}

template <class Map>
[[nodiscard]] std::optional<std::string> find_key_owned(const Map& map, std::string_view name,
                                                        bool ignore_case) {
  const std::string* key = find_key(map, name, ignore_case);
  return key ? std::optional<std::string>(*key) : std::nullopt;
}

template <class Map>
[[nodiscard]] bool contains_key(const Map& map, std::string_view name, bool ignore_case) {
  return find_key(map, name, ignore_case) != nullptr;
}

// Inserts under `name`; a stored key that differs only in case is replaced by
// the newest spelling. Returns the value it displaced.
template <class Map>
std::optional<typename Map::mapped_type> insert(Map& map, std::string name,
                                                typename Map::mapped_type value, bool ignore_case) {
  std::optional<typename Map::mapped_type> previous;
  if (std::optional<std::string> stored = find_key_owned(map, name, ignore_case)) {
    auto entry = map.find(*stored);
    previous = std::move(entry->second);
    map.erase(entry);
  }
  map.emplace(std::move(name), std::move(value));
  return previous;
}

template <class Map>
std::optional<typename Map::mapped_type> remove(Map& map, std::string_view name, bool ignore_case) {
  std::optional<std::string> stored = find_key_owned(map, name, ignore_case);
  if (!stored)
    return std::nullopt;
  auto entry = map.find(*stored);
  std::optional<typename Map::mapped_type> removed(std::move(entry->second));
  map.erase(entry);
  return removed;
}

}  // namespace quorvelfs_core::vfs::casefold
