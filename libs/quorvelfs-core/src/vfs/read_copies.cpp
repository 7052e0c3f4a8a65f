// Copies made only to read, and taking them away when the lower tree changes.

#include "quorvelfs_core/vfs/read_copies.hpp"

#include <ranges>
#include <utility>

namespace quorvelfs_core::vfs {
namespace {

// What a node shows of itself, leaving out what reading changes (the access
// time), what a snapshot changes without a write (whether a blob is shared)
// and the descriptor backing it, which is no property of the object.
Node comparable(Node node) {
  node.times[kAccessTime] = 0;
  node.nsecs[kAccessTime] = 0;
  node.host_file.reset();
  if (Node::File* file = node.file()) {
    for (auto& [name, stream] : file->streams)
      stream.is_private = true;
  }
  return node;
}

bool still_as_made(const Node& now, const Node& as_made) {
  if (now.is_dir() && as_made.is_dir()) {
    return now.dir()->children.empty() && now.mode == as_made.mode && now.uid == as_made.uid &&
           now.gid == as_made.gid && now.flags == as_made.flags && now.xattrs == as_made.xattrs &&
           now.acls == as_made.acls;
  }
  return comparable(now) == comparable(as_made);
}

}  // namespace

void ReadCopies::remember(BranchId branch, const Resolved& where, const Node& copy) {
  Node kept = copy;
  // The descriptor stays with the node; a remembered copy must not hold it open.
  kept.host_file.reset();
  copies_.lock()->push_back(Copy{branch, where, std::move(kept)});
}

void ReadCopies::drop_unchanged(UpperTree& tree, HandleTable& handles) {
  const std::vector<Copy> copies = std::exchange(*copies_.lock(), {});
  for (const Copy& copy : copies | std::views::reverse) {
    const std::optional<Node> now = tree.node(copy.branch, copy.where.node);
    if (!now || !copy.where.parent || !still_as_made(*now, copy.as_made))
      continue;
    // Refuses by itself when the name has moved or a directory gained an
    // entry meanwhile; either way the copy is no longer only a copy.
    (void)tree.take_name_away(copy.branch, copy.where, handles);
  }
}

}  // namespace quorvelfs_core::vfs
