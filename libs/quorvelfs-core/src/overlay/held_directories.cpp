/*
 * Caches open directory descriptors by key, up to a fixed capacity, and drops the least recently
 * used. A list keeps the order of use, newest first, and a map leads from a key's digest to its
 * place in the list. Both sit behind one lock and must change together.
 */
#include "quorvelfs_core/overlay/held_directories.hpp"

#include <blake3.h>

#include <algorithm>

namespace quorvelfs_core::overlay {

std::size_t HeldDirectories::capacity_for(std::size_t descriptor_limit) {
  constexpr std::size_t kMost = 4096;
  // A limit of 1024 holds 128, 65536 is capped at 4096, and below 8 the result is 0, which turns
  // the cache off.
  return std::min(descriptor_limit / 8, kMost);
}

HeldDirectories::Digest HeldDirectories::digest_of(std::string_view key) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, key.data(), key.size());
  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

HeldDirectory HeldDirectories::find(std::string_view key) {
  if (capacity_ == 0)
    return nullptr;
  const Digest digest = digest_of(key);
  auto held = held_.lock();
  const auto found = held->by_key.find(digest);
  if (found == held->by_key.end())
    return nullptr;
  // `splice` moves the entry without invalidating the iterators stored in the map.
  held->order.splice(held->order.begin(), held->order, found->second);
  return found->second->second;
}

void HeldDirectories::keep(std::string_view key, HeldDirectory directory) {
  if (capacity_ == 0)
    return;
  const Digest digest = digest_of(key);
  // The least recently used is closed outside the lock.
  HeldDirectory dropped;
  auto held = held_.lock();
  if (const auto found = held->by_key.find(digest); found != held->by_key.end()) {
    found->second->second = std::move(directory);
    held->order.splice(held->order.begin(), held->order, found->second);
    return;
  }
  if (held->order.size() >= capacity_) {
    dropped = std::move(held->order.back().second);
    // The map entry goes first, as its key is read from the list element removed next.
    held->by_key.erase(held->order.back().first);
    held->order.pop_back();
  }
  held->order.emplace_front(digest, std::move(directory));
  held->by_key.emplace(held->order.front().first, held->order.begin());
  held.unlock();
}

void HeldDirectories::clear() {
  Order dropped;
  auto held = held_.lock();
  held->by_key.clear();
  // Moved out under the lock, so the descriptors are closed only after it is released.
  dropped.swap(held->order);
  held.unlock();
}

}  // namespace quorvelfs_core::overlay
