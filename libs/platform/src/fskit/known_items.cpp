#include "qv_platform/fskit/known_items.hpp"

namespace qv_platform::fskit {

KnownItems::KnownItems(std::shared_ptr<Item> root) : root_(std::move(root)) {}

std::shared_ptr<Item> KnownItems::find(std::uint64_t inode) const {
  if (inode == kRootInode)
    return root_;
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(inode);
  return found != items_.end() ? found->second.item : nullptr;
}

void KnownItems::remember(std::uint64_t inode, const std::shared_ptr<Item>& item) {
  if (inode == kRootInode)
    return;
  const std::lock_guard lock(mutex_);
  Known& known = items_[inode];
  known.item = item;
  ++known.lookups;
}

std::shared_ptr<Item> KnownItems::forget(std::uint64_t inode, std::uint64_t count) {
  if (inode == kRootInode)
    return nullptr;
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(inode);
  if (found == items_.end())
    return nullptr;
  if (found->second.lookups > count) {
    found->second.lookups -= count;
    return nullptr;
  }
  std::shared_ptr<Item> item = std::move(found->second.item);
  items_.erase(found);
  return item;
}

}  // namespace qv_platform::fskit
