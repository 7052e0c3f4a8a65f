#include "quorvelfs_fskit/kernel_cache_link.hpp"

#include "quorvelfs_ffi/attribute_record.hpp"

namespace quorvelfs_fskit {

void KernelCacheLink::branches_changed() const {
  if (const auto caches = this->caches())
    caches->forget_names_in(quorvelfs_ffi::kBranchesDirectoryId);
}

void KernelCacheLink::everything_changed() const {
  if (const auto caches = this->caches())
    caches->forget_everything();
}

}  // namespace quorvelfs_fskit
