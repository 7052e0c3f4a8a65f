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

#include "quorvelfs_core/dir_children.hpp"
#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::vfs::casefold {

[[nodiscard]] bool names_equal_ignore_case(std::string_view a, std::string_view b);

[[nodiscard]] inline bool names_equal(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? names_equal_ignore_case(a, b) : a == b;
}

// The folded form used where one key must stand for every capitalisation.
[[nodiscard]] std::string fold_key(std::string_view name, bool ignore_case);

// Operations on a directory's children. An exact match always wins;
// otherwise the first stored name, in name-byte order, that folds alike,
// found through the children's folded index.
[[nodiscard]] const DirChildren::value_type* find_entry(const DirChildren& children,
                                                        std::string_view name, bool ignore_case);

[[nodiscard]] inline const std::string* find_key(const DirChildren& children, std::string_view name,
                                                 bool ignore_case) {
  const DirChildren::value_type* entry = find_entry(children, name, ignore_case);
  return entry ? &entry->first : nullptr;
}

[[nodiscard]] inline std::optional<std::string> find_key_owned(const DirChildren& children,
                                                               std::string_view name,
                                                               bool ignore_case) {
  const std::string* key = find_key(children, name, ignore_case);
  return key ? std::optional<std::string>(*key) : std::nullopt;
}

[[nodiscard]] inline bool contains_key(const DirChildren& children, std::string_view name,
                                       bool ignore_case) {
  return find_key(children, name, ignore_case) != nullptr;
}

// Inserts under `name`; a stored name that differs only in case is replaced
// by the newest spelling. Returns the child it displaced.
std::optional<NodeId> insert(DirChildren& children, std::string name, NodeId child,
                             bool ignore_case);

std::optional<NodeId> remove(DirChildren& children, std::string_view name, bool ignore_case);

}  // namespace quorvelfs_core::vfs::casefold
