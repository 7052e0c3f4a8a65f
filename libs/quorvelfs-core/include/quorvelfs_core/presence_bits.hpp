#pragma once
// Two bits of one word chosen by a key's hash, in front of a hashed set:
// most keys the set does not hold find a bit clear, which answers "absent"
// from a table small enough to stay in cache (16 to 32 bits per key) instead
// of a walk of the set's scattered nodes. Bits that are set may belong to
// other keys, or to ones that have left, and only mean "ask the set". The
// owner rebuilds the bits from its keys whenever `add` or `remove` asks.

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <vector>

namespace quorvelfs_core {

class PresenceBits {
 public:
  // False only when no key counted since the last rebuild has this hash.
  [[nodiscard]] bool may_contain(std::size_t hash) const {
    return !words_.empty() && (words_[word(hash)] & bits(hash)) == bits(hash);
  }

  // Counts a new key; false, counting nothing, when the table has no room
  // for it and must be rebuilt with it.
  [[nodiscard]] bool add(std::size_t hash) {
    if ((live_ + 1) * kFewestBitsPerKey > words_.size() * kBitsPerWord)
      return false;
    words_[word(hash)] |= bits(hash);
    ++live_;
    return true;
  }

  // Notes that a counted key has left. Its bits stay, as other keys may
  // share them; false once there is a stale key to every four live ones.
  [[nodiscard]] bool remove() {
    if (live_ != 0)
      --live_;
    ++stale_;
    return stale_ * kLivePerStale <= live_;
  }

  // Counts the set's `keys` keys afresh, with room for as many again;
  // `hashes` yields the hash of each.
  template <std::ranges::input_range Hashes>
  void rebuild(std::size_t keys, Hashes&& hashes) {
    std::size_t words = 1;
    while (words * kBitsPerWord < 2 * keys * kFewestBitsPerKey)
      words *= 2;
    words_.assign(words, 0);
    live_ = 0;
    stale_ = 0;
    for (const std::size_t hash : hashes) {
      words_[word(hash)] |= bits(hash);
      ++live_;
    }
  }

  void clear() {
    words_.clear();
    live_ = 0;
    stale_ = 0;
  }

 private:
  static constexpr std::size_t kBitsPerWord = 64;
  // Two bits per sixteen at most, and stale keys kept to a quarter of the
  // live ones: at worst about one miss in forty asks the set, whose look-up
  // walks scattered nodes and costs as much as many of these probes. A
  // directory that keeps gaining and losing names would otherwise fill the
  // bits with stale ones until one miss in ten or more asked.
  static constexpr std::size_t kFewestBitsPerKey = 16;
  static constexpr std::size_t kLivePerStale = 4;

  // The hash's low twelve bits pick the two bits; the rest pick the word.
  [[nodiscard]] std::size_t word(std::size_t hash) const {
    return (hash >> 12) & (words_.size() - 1);
  }
  [[nodiscard]] static std::uint64_t bits(std::size_t hash) {
    return (std::uint64_t{1} << (hash % kBitsPerWord)) |
           (std::uint64_t{1} << ((hash / kBitsPerWord) % kBitsPerWord));
  }

  std::vector<std::uint64_t> words_;
  std::size_t live_ = 0;
  std::size_t stale_ = 0;
};

}  // namespace quorvelfs_core
