#pragma once
// Finding a directory's child by name, as every path walk does.

#include <optional>
#include <string>
#include <string_view>

#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"

namespace quorvelfs_core::vfs {

// The child of `dir` called `name`: the exact name first, then the first
// case-insensitive match in the children's order.
inline std::optional<NodeId> find_child(const Node::Dir& dir, std::string_view name,
                                        bool ignore_case) {
  const DirChildren::value_type* entry = casefold::find_entry(dir.children, name, ignore_case);
  if (entry == nullptr)
    return std::nullopt;
  return entry->second;
}

}  // namespace quorvelfs_core::vfs
