// Looking up a batch of a directory's children under one hold of the node
// tables. A listing of 60,000 names that walked each child's whole path
// took and let go of the tables' lock for every name, and a create
// elsewhere on the volume queued behind each of them.

#include <algorithm>

#include "quorvelfs_core/vfs/resolver.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The longest name a walk takes (Resolver::resolve).
constexpr std::size_t kLongestName = 255;

// Whether a walk of "directory/name" ends at the child stored as `name`
// itself, found under that exact name.
bool walks_to_itself(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kLongestName &&
         name.find('/') == std::string_view::npos;
}

}  // namespace

std::vector<std::optional<ExactChild>> Resolver::exact_children(
    BranchId branch, NodeId directory, std::span<const std::string_view> names,
    const std::optional<User>& user) const {
  std::vector<std::optional<ExactChild>> found(names.size());
  if (interposer_.mirroring())
    return found;
  auto tables = tables_.lock();
  if (enforcing() && !user)
    return found;
  const NodeTable* table = tables->branch_table(branch);
  const Node* node = table == nullptr ? nullptr : NodeTables::get(*table, directory);
  const Node::Dir* dir = node == nullptr ? nullptr : node->dir();
  if (dir == nullptr)
    return found;
  if (enforcing() && !permissions_.allows(*node, *user, Access{false, false, true}))
    return found;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!walks_to_itself(names[index]))
      continue;
    const auto child = dir->children.find(names[index]);
    if (child == dir->children.end())
      continue;
    const Node* child_node = NodeTables::get(*table, child->second);
    found[index] = ExactChild{.node = child->second,
                              .parent = directory,
                              .stable_ino = child_node ? child_node->stable_ino : std::nullopt};
  }
  return found;
}

}  // namespace quorvelfs_core::vfs
