#pragma once
// A lower object seen as the node it becomes once copied up, for the rules
// that judge an object by its owner, group, mode and kind before any copy.

#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core::vfs {

inline Node lower_as_node(const Attributes& lower) {
  Node node;
  if (lower.is_symlink)
    node.kind = Node::Link{};
  else if (!lower.is_dir)
    node.kind = Node::File{};
  node.special = lower.special;
  node.mode = lower.mode;
  node.uid = lower.uid;
  node.gid = lower.gid;
  return node;
}

}  // namespace quorvelfs_core::vfs
