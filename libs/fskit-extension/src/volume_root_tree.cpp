// The two paths of the default branch's tree: the root, and the branch's
// directory below "/branches". A file, link or special file is one item and
// one kernel inode through both (item_identities.hpp); a directory has one
// per path, so what the kernel keeps of it through one path is not what a
// change through the other updates. The kernel keeps nothing of the
// directories the branch directory shows (no names in them, no
// attributes); what changes through them, the kernel lets go of through the
// root before the change is answered, and what changes through the root,
// the listings kept for the branch directory's open handles let go of.

#include "quorvelfs_ffi/attribute_record.hpp"
#include "quorvelfs_fskit/item_identities.hpp"
#include "quorvelfs_fskit/volume.hpp"

namespace quorvelfs_fskit {

// Only directories. A file the branch directory shows is the inode the root
// shows, opened through either path the same way (its pages kept between
// opens, write-only opens past them): one inode opened both with direct I/O
// and through its pages would keep a page a direct write never sees, which a
// shared mapping's writeback then puts back over that write. Being one
// inode, no change through one path leaves the other's pages stale.
bool QuorvelFsVolume::kernel_keeps_nothing_of(const qv_platform::fskit::Item& item) const {
  const auto* ours = dynamic_cast<const QuorvelFsItem*>(&item);
  if (ours == nullptr || ours->attributes().type() != qv_platform::fskit::ItemType::directory)
    return false;
  // A directory of the root's own tree keeps its node's id, which none in
  // the default branch's directory has: asked on every reply, its path,
  // put together a step per level, is spared.
  if (root_tree_node(*ours))
    return false;
  return in_default_branch_directory(ours->path_bytes());
}

std::optional<std::uint64_t> QuorvelFsVolume::identity_through_root(
    const QuorvelFsItem& item) const {
  const std::string path = item.path_bytes();
  if (!in_default_branch_directory(path))
    return std::nullopt;
  if (path == kDefaultBranchDirectory)
    return kRootItemId;
  const std::optional<std::uint64_t> node = identities_.node_of(item.id());
  if (!node)
    return std::nullopt;
  return *node == kEngineRootNodeId ? kRootItemId : *node;
}

std::optional<std::uint64_t> QuorvelFsVolume::identity_through_branch(
    const QuorvelFsItem& directory) const {
  const std::string path = directory.path_bytes();
  if (in_default_branch_directory(path))
    return std::nullopt;
  const std::optional<std::string> other = other_path_of_root_tree(path);
  if (!other)
    return std::nullopt;
  if (*other == kDefaultBranchDirectory)
    return quorvelfs_ffi::branch_directory_id(quorvelfs_core::BranchId::default_branch());
  const std::uint64_t node = directory.id() == kRootItemId ? kEngineRootNodeId : directory.id();
  return identities_.issued_identity(*other, node);
}

std::shared_ptr<QuorvelFsItem> QuorvelFsVolume::directory_through_other_path(
    const QuorvelFsItem& directory) const {
  if (directory.attributes().type() != qv_platform::fskit::ItemType::directory)
    return nullptr;
  std::optional<std::uint64_t> other = identity_through_branch(directory);
  if (!other)
    other = identity_through_root(directory);
  if (!other || *other == directory.id())
    return nullptr;
  std::shared_ptr<QuorvelFsItem> found = cached_item(*other);
  if (!found || found->attributes().type() != qv_platform::fskit::ItemType::directory)
    return nullptr;
  return found;
}

void QuorvelFsVolume::name_changed(const QuorvelFsItem& directory, std::string_view name) const {
  // The kernel keeps nothing of what the branch directory shows, but the
  // listings its open handles read from are kept all the same.
  if (const auto through_branch = identity_through_branch(directory)) {
    kernel_caches_.listing_changed_elsewhere(*through_branch);
    return;
  }
  const auto through_root = identity_through_root(directory);
  if (!through_root)
    return;
  // The root shows its own objects under these two names, whatever the
  // branch holds there.
  if (*through_root == kRootItemId &&
      (name == "branches" || name == kControlDirectoryPath.substr(1)))
    return;
  kernel_caches_.name_changed_elsewhere(*through_root, name);
}

void QuorvelFsVolume::name_changed_in_root_tree(std::uint64_t directory_node) const {
  const std::optional<std::uint64_t> through_branch =
      directory_node == kEngineRootNodeId
          ? quorvelfs_ffi::branch_directory_id(quorvelfs_core::BranchId::default_branch())
          : identities_.issued_in_default_branch(directory_node);
  if (through_branch)
    kernel_caches_.listing_changed_elsewhere(*through_branch);
}

void QuorvelFsVolume::item_changed(const QuorvelFsItem& item) const {
  if (const auto through_root = identity_through_root(item))
    kernel_caches_.item_changed_elsewhere(*through_root);
}

}  // namespace quorvelfs_fskit
