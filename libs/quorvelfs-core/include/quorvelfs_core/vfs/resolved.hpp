#pragma once
// Where a path led in a branch's upper tree.

#include <optional>
#include <string>
#include <vector>

#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::vfs {

// The node, the directory it was found in and the name as the caller
// spelled it; the branch root has neither parent nor name. `names` are the
// names walked from the branch root, so that a change can walk the same
// path again under the hold that makes it.
struct Resolved {
  NodeId node = 0;
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  std::vector<std::string> names;
};

}  // namespace quorvelfs_core::vfs
