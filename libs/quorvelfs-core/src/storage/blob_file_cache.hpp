#pragma once
// The open blob files a host-directory backend keeps for reuse, least
// recently used first out. A file is shared: one evicted while an operation
// still uses it stays open until that operation lets go.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quorvelfs_core/ids.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::storage {

// One open blob, read-write. Its lock keeps each operation's host calls on
// the file together.
struct SharedBlobFile {
  explicit SharedBlobFile(qv_base::UniqueFd descriptor) : fd(std::move(descriptor)) {}

  const qv_base::UniqueFd fd;
  std::mutex mutex;
};

class BlobFileCache {
 public:
  // `capacity` > 0.
  explicit BlobFileCache(std::size_t capacity) : capacity_(capacity) {}

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  // The cached file of `id`, now the most recently used; null when none.
  std::shared_ptr<SharedBlobFile> find(ContentId id);
  // Caches `file` for `id` unless another is cached already, which then
  // wins; evicts the least recently used entry when full. Answers the file
  // that is cached afterwards.
  std::shared_ptr<SharedBlobFile> insert(ContentId id, std::shared_ptr<SharedBlobFile> file);
  void erase(ContentId id);

 private:
  using Order = std::list<ContentId>;  // most recently used first
  struct Entry {
    std::shared_ptr<SharedBlobFile> file;
    Order::iterator place;
  };

  const std::size_t capacity_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<ContentId, Entry> entries_;
};

}  // namespace quorvelfs_core::storage
