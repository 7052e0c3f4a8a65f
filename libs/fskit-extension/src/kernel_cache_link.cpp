/*
 * Passes news of changes on to the kernel caches, if there are any at the moment. Every method
 * asks caches() anew and does nothing when it gives none, so callers need not check first.
 */
#include "quorvelfs_fskit/kernel_cache_link.hpp"

#include "quorvelfs_ffi/attribute_record.hpp"

namespace quorvelfs_fskit {

// Forgets only the names in the directory that lists the branches, not everything cached.
void KernelCacheLink::branches_changed() const {
  if (const auto caches = this->caches())
    caches->forget_names_in(quorvelfs_ffi::kBranchesDirectoryId);
}

void KernelCacheLink::everything_changed() const {
  if (const auto caches = this->caches())
    caches->forget_everything();
}

void KernelCacheLink::name_changed_elsewhere(std::uint64_t directory_id,
                                             std::string_view name) const {
  if (const auto caches = this->caches())
    caches->name_changed_elsewhere(directory_id, name);
}

void KernelCacheLink::item_changed_elsewhere(std::uint64_t item_id) const {
  if (const auto caches = this->caches())
    caches->item_changed_elsewhere(item_id);
}

void KernelCacheLink::listing_changed_elsewhere(std::uint64_t directory_id) const {
  if (const auto caches = this->caches())
    caches->listing_changed_elsewhere(directory_id);
}

}  // namespace quorvelfs_fskit
