#pragma once
// Lower directories held open by descriptor, keyed by their path below the
// lower root, the most recently used kept. Every status read, open and link
// read of a lower object names the directory holding it; reached through a
// held descriptor, that is one host call relative to it instead of a walk
// of the whole path from the root, which a tree walk (`git status`,
// `grep -r`) would otherwise pay again for each object in a directory.
//
// A held descriptor is shared: one dropped from here while a call still
// uses it is closed once that call lets it go.
//
// An entry keeps its path's BLAKE3 digest, not the path: a directory deep
// in a tree would otherwise cost its whole path, and a walk down a deep
// chain the square of its depth. Two paths with one digest are a collision
// of the hash, which nobody knows how to find.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv_base/guarded.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::overlay {

using HeldDirectory = std::shared_ptr<const qv_base::UniqueFd>;

class HeldDirectories {
 public:
  // At most `capacity` descriptors are held; 0 holds none.
  explicit HeldDirectories(std::size_t capacity) : capacity_(capacity) {}

  // How many to hold in a process that may open `descriptor_limit`
  // descriptors: an eighth of them, at most 4096. The rest stay for what
  // the process must be able to open: a descriptor per lower file a
  // client holds open, the listings being read, the storage's files.
  static std::size_t capacity_for(std::size_t descriptor_limit);

  // The directory `key` names, held earlier; none when it is not.
  [[nodiscard]] HeldDirectory find(std::string_view key);
  // Holds `directory` as `key`, letting the least recently used go when
  // full.
  void keep(std::string_view key, HeldDirectory directory);
  // Lets every descriptor go.
  void clear();

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
      std::size_t first = 0;
      std::memcpy(&first, digest.data(), sizeof first);
      return first;
    }
  };
  [[nodiscard]] static Digest digest_of(std::string_view key);

  // Most recently used first.
  using Order = std::list<std::pair<Digest, HeldDirectory>>;
  struct Held {
    Order order;
    std::unordered_map<Digest, Order::iterator, DigestHash> by_key;
  };

  const std::size_t capacity_;
  qv_base::Guarded<Held> held_;
};

}  // namespace quorvelfs_core::overlay
