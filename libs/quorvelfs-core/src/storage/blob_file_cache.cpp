/*
 * Keeps a bounded set of open blob files in a map, with a list of the same ids in order of use,
 * both under one mutex; each entry remembers its list position, so a hit moves to the front
 * without a search.
 */
#include "blob_file_cache.hpp"

namespace quorvelfs_core::storage {

std::shared_ptr<SharedBlobFile> BlobFileCache::find(ContentId id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end())
    return nullptr;
  // splice relinks the node without invalidating iterators, so the stored `place` stays good.
  order_.splice(order_.begin(), order_, found->second.place);
  return found->second.file;
}

std::shared_ptr<SharedBlobFile> BlobFileCache::insert(ContentId id,
                                                      std::shared_ptr<SharedBlobFile> file) {
  std::shared_ptr<SharedBlobFile> evicted;  // closed after the lock is let go
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) {
    order_.splice(order_.begin(), order_, found->second.place);
    return found->second.file;
  }
  if (entries_.size() >= capacity_) {
    const auto oldest = entries_.find(order_.back());
    evicted = std::move(oldest->second.file);
    entries_.erase(oldest);
    order_.pop_back();
  }
  order_.push_front(id);
  entries_.emplace(id, Entry{file, order_.begin()});
  return file;
}

void BlobFileCache::erase(ContentId id) {
  // Declared before the lock and so destroyed after it: closing a file never happens with the
  // mutex held.
  std::shared_ptr<SharedBlobFile> dropped;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end())
    return;
  dropped = std::move(found->second.file);
  order_.erase(found->second.place);
  entries_.erase(found);
}

}  // namespace quorvelfs_core::storage
