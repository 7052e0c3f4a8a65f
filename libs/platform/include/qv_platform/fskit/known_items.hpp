#pragma once
// The items the kernel knows, by inode number, with how many lookups it
// holds on each. The kernel's root inode is the volume's root item, known
// for the whole mount; every other item is held while the kernel counts a
// lookup on it and handed back when the last one is forgotten, so the
// volume can reclaim it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qv_platform/fskit/item.hpp"

namespace qv_platform::fskit {

class KnownItems {
 public:
  static constexpr std::uint64_t kRootInode = 1;

  explicit KnownItems(std::shared_ptr<Item> root);

  // The item of `inode`, or null when the kernel holds no lookup on it.
  [[nodiscard]] std::shared_ptr<Item> find(std::uint64_t inode) const;
  // The kernel took one more lookup of `item` under `inode`.
  void remember(std::uint64_t inode, const std::shared_ptr<Item>& item);
  // The kernel dropped `count` lookups of `inode`: the item when that was
  // the last of them, else null. The root is never handed back.
  [[nodiscard]] std::shared_ptr<Item> forget(std::uint64_t inode, std::uint64_t count);

 private:
  struct Known {
    std::shared_ptr<Item> item;
    std::uint64_t lookups = 0;
  };

  const std::shared_ptr<Item> root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Known> items_;
};

}  // namespace qv_platform::fskit
