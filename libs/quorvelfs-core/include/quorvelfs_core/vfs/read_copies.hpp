#pragma once
// The lower objects a branch holds only because a caller opened them to
// read (a FIFO, device or socket: a regular file is read in place), with
// the directories copied up to hold them. Such a copy stands for
// the lower object and nothing more: once the volume is pointed at another
// lower tree, a copy nobody changed would go on showing the old tree's
// bytes, size and names over the new one. So the copies are remembered as
// made, and those still as made are taken away at the switch, which lets
// their paths show the new lower tree.

#include <vector>

#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle_table.hpp"
#include "quorvelfs_core/vfs/resolved.hpp"
#include "quorvelfs_core/vfs/upper_tree.hpp"

namespace quorvelfs_core::vfs {

class ReadCopies {
 public:
  // Remembers `copy` as it stands right after the copy-up, at `where` in
  // `branch` (a copy of its parent's before the copy itself).
  void remember(BranchId branch, const Resolved& where, const Node& copy);

  // Takes away the remembered copies that are still as made, newest first,
  // so a directory goes after what it held; then forgets every copy. A file
  // is as made when nothing but its access time changed; a directory when
  // it holds nothing and kept its mode, owner, flags and attributes. A
  // renamed copy stays. A handle open on a copy keeps reading it, as after
  // an unlink.
  void drop_unchanged(UpperTree& tree, HandleTable& handles);

 private:
  struct Copy {
    BranchId branch;
    Resolved where;
    Node as_made;
  };
  Guarded<std::vector<Copy>> copies_;
};

}  // namespace quorvelfs_core::vfs
