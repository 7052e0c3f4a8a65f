#pragma once
// The volume's line to the kernel's caches of it, set by the host that
// mounts it (none before the mount and after the unmount, when telling
// costs nothing). Control requests change what paths show without the
// kernel seeing a request on them: a branch comes or goes below
// "/branches", and a new lower tree or backing store changes everything.
// And a change through one of the two paths of the default branch's tree
// changes what the other shows.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "qv_platform/fskit/kernel_caches.hpp"

namespace quorvelfs_fskit {

class KernelCacheLink {
 public:
  void set(std::shared_ptr<qv_platform::fskit::KernelCaches> caches) {
    const std::lock_guard lock(mutex_);
    caches_ = std::move(caches);
  }

  // After a control request that may have added or removed a branch.
  void branches_changed() const;
  // After the lower tree or the backing store changed.
  void everything_changed() const;
  // While serving a request that made, removed or renamed `name` through
  // the other path of the directory whose identity is `directory_id`.
  void name_changed_elsewhere(std::uint64_t directory_id, std::string_view name) const;
  // While serving a request that changed the object of `item_id` through
  // its other path.
  void item_changed_elsewhere(std::uint64_t item_id) const;
  // After a name in the directory of `directory_id`, which the kernel keeps
  // nothing of, changed through its other path.
  void listing_changed_elsewhere(std::uint64_t directory_id) const;

 private:
  [[nodiscard]] std::shared_ptr<qv_platform::fskit::KernelCaches> caches() const {
    const std::lock_guard lock(mutex_);
    return caches_;
  }

  mutable std::mutex mutex_;  // guards caches_
  std::shared_ptr<qv_platform::fskit::KernelCaches> caches_;
};

}  // namespace quorvelfs_fskit
