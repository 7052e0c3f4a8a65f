#include "fuse_directory_listings.hpp"

#include <algorithm>

namespace qv_platform::fskit {

std::uint64_t DirectoryListings::open() {
  const std::lock_guard lock(mutex_);
  return next_handle_++;
}

void DirectoryListings::close(std::uint64_t handle) {
  const std::lock_guard lock(mutex_);
  listings_.erase(handle);
}

std::shared_ptr<const DirectoryListing> DirectoryListings::listing(std::uint64_t handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = listings_.find(handle);
  return found == listings_.end() ? nullptr : found->second;
}

void DirectoryListings::keep(std::uint64_t handle,
                             std::shared_ptr<const DirectoryListing> listing) {
  const std::lock_guard lock(mutex_);
  listings_[handle] = std::move(listing);
}

void DirectoryListings::changed(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  changed_at_[directory] = ++changes_;
}

void DirectoryListings::everything_changed() {
  const std::lock_guard lock(mutex_);
  everything_changed_at_ = ++changes_;
  changed_at_.clear();
}

void DirectoryListings::forget(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  // Its next handle lists it afresh whatever the stamp says.
  changed_at_.erase(directory);
}

std::uint64_t DirectoryListings::change_stamp(fuse_ino_t directory) const {
  const std::lock_guard lock(mutex_);
  const auto found = changed_at_.find(directory);
  return std::max(everything_changed_at_, found == changed_at_.end() ? 0 : found->second);
}

}  // namespace qv_platform::fskit
