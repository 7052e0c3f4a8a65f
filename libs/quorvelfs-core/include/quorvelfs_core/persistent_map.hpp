#pragma once
// A persistent map from 64-bit keys to values: a hash array mapped trie whose
// nodes are shared between copies. Copying a map is O(1); a write copies only
// the trie nodes on the path to the changed entry that another copy still
// shares, so copies never observe each other's changes.
//
// Not synchronised: callers serialise all access to a map and to every map
// it was copied from or to (the node tables do so under one mutex), because
// sharing is decided by reference counts.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorvelfs_core {

template <class Value>
class PersistentMap {
 public:
  using Key = std::uint64_t;

  PersistentMap() = default;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  [[nodiscard]] const Value* find(Key key) const {
    const Trie* node = root_.get();
    const Key hash = mix(key);
    for (unsigned shift = 0; node != nullptr; shift += kBits) {
      const Slot* slot = node->slot_for(hash, shift);
      if (slot == nullptr)
        return nullptr;
      if (const Leaf* leaf = std::get_if<Leaf>(slot)) {
        return leaf->key == key ? &leaf->value : nullptr;
      }
      node = std::get<TriePtr>(*slot).get();
    }
    return nullptr;
  }

  [[nodiscard]] bool contains(Key key) const { return find(key) != nullptr; }

  // Mutable access to the value under `key`, after copying every trie node on
  // its path that another map still shares.
  [[nodiscard]] Value* find_mut(Key key) {
    if (!contains(key))
      return nullptr;
    const Key hash = mix(key);
    TriePtr* node = &root_;
    for (unsigned shift = 0;; shift += kBits) {
      Slot& slot = *exclusive(*node).slot_for(hash, shift);
      if (Leaf* leaf = std::get_if<Leaf>(&slot))
        return &leaf->value;
      node = &std::get<TriePtr>(slot);
    }
  }

  // Stores `value` under `key`; returns the value it replaced, if any.
  std::optional<Value> insert(Key key, Value value) {
    std::optional<Value> previous = insert_at(root_, Leaf{key, std::move(value)}, mix(key), 0);
    if (!previous)
      ++size_;
    return previous;
  }

  // Removes the entry under `key`; returns its value, if there was one.
  std::optional<Value> erase(Key key) {
    if (!contains(key))
      return std::nullopt;
    Value removed = erase_at(root_, key, mix(key), 0);
    if (root_->slots.empty())
      root_.reset();
    --size_;
    return removed;
  }

  // Calls `visit(key, value)` for every entry, in an order that carries no
  // meaning.
  template <class Visitor>
  void for_each(Visitor&& visit) const {
    if (root_)
      visit_all(*root_, visit);
  }

 private:
  static constexpr unsigned kBits = 6;
  static constexpr Key kMask = (Key{1} << kBits) - 1;

  struct Trie;
  using TriePtr = std::shared_ptr<Trie>;
  struct Leaf {
    Key key;
    Value value;
  };
  using Slot = std::variant<Leaf, TriePtr>;

  // A bitmap of occupied positions and one slot per set bit, in bit order.
  struct Trie {
    std::uint64_t bitmap = 0;
    std::vector<Slot> slots;

    static std::uint64_t bit_of(Key hash, unsigned shift) {
      return std::uint64_t{1} << ((hash >> shift) & kMask);
    }
    std::size_t index_of(std::uint64_t bit) const { return std::popcount(bitmap & (bit - 1)); }
    const Slot* slot_for(Key hash, unsigned shift) const {
      const std::uint64_t bit = bit_of(hash, shift);
      return (bitmap & bit) != 0 ? &slots[index_of(bit)] : nullptr;
    }
    Slot* slot_for(Key hash, unsigned shift) {
      return const_cast<Slot*>(std::as_const(*this).slot_for(hash, shift));
    }
    void add(std::uint64_t bit, Slot slot) {
      slots.insert(slots.begin() + index_of(bit), std::move(slot));
      bitmap |= bit;
    }
  };

  // A bijection on 64 bits (the splitmix64 finaliser), so distinct keys always
  // part within 11 levels and the trie needs no collision lists; it also
  // spreads sequential node ids evenly.
  static Key mix(Key key) {
    key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
    key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
    return key ^ (key >> 31);
  }

  // The trie node behind `node`, made exclusive to this map first.
  static Trie& exclusive(TriePtr& node) {
    if (!node) {
      node = std::make_shared<Trie>();
    } else if (node.use_count() > 1) {
      node = std::make_shared<Trie>(*node);
    }
    return *node;
  }

  static TriePtr pair_node(Leaf first, Key first_hash, Leaf second, Key second_hash,
                           unsigned shift) {
    auto node = std::make_shared<Trie>();
    const std::uint64_t first_bit = Trie::bit_of(first_hash, shift);
    const std::uint64_t second_bit = Trie::bit_of(second_hash, shift);
    if (first_bit == second_bit) {
      node->add(first_bit, pair_node(std::move(first), first_hash, std::move(second), second_hash,
                                     shift + kBits));
    } else {
      node->add(first_bit, std::move(first));
      node->add(second_bit, std::move(second));
    }
    return node;
  }

  static std::optional<Value> insert_at(TriePtr& node, Leaf leaf, Key hash, unsigned shift) {
    Trie& trie = exclusive(node);
    const std::uint64_t bit = Trie::bit_of(hash, shift);
    if ((trie.bitmap & bit) == 0) {
      trie.add(bit, std::move(leaf));
      return std::nullopt;
    }
    Slot& slot = trie.slots[trie.index_of(bit)];
    if (TriePtr* child = std::get_if<TriePtr>(&slot)) {
      return insert_at(*child, std::move(leaf), hash, shift + kBits);
    }
    Leaf& present = std::get<Leaf>(slot);
    if (present.key == leaf.key)
      return std::exchange(present.value, std::move(leaf.value));
    const Key present_hash = mix(present.key);
    slot = pair_node(std::move(present), present_hash, std::move(leaf), hash, shift + kBits);
    return std::nullopt;
  }

  // Removes a key known to be present, collapsing trie nodes left with a
  // single leaf so the shape stays independent of the history.
  static Value erase_at(TriePtr& node, Key key, Key hash, unsigned shift) {
    Trie& trie = exclusive(node);
    const std::uint64_t bit = Trie::bit_of(hash, shift);
    const std::size_t index = trie.index_of(bit);
    Slot& slot = trie.slots[index];
    if (Leaf* leaf = std::get_if<Leaf>(&slot)) {
      Value removed = std::move(leaf->value);
      trie.slots.erase(trie.slots.begin() + index);
      trie.bitmap &= ~bit;
      return removed;
    }
    TriePtr& child = std::get<TriePtr>(slot);
    Value removed = erase_at(child, key, hash, shift + kBits);
    if (child->slots.size() == 1 && std::holds_alternative<Leaf>(child->slots.front())) {
      // The recursion made `child` exclusive, so its last leaf can be moved.
      Leaf last = std::move(std::get<Leaf>(child->slots.front()));
      slot = std::move(last);
    }
    return removed;
  }

  template <class Visitor>
  static void visit_all(const Trie& trie, Visitor& visit) {
    for (const Slot& slot : trie.slots) {
      if (const Leaf* leaf = std::get_if<Leaf>(&slot)) {
        visit(leaf->key, leaf->value);
      } else {
        visit_all(*std::get<TriePtr>(slot), visit);
      }
    }
  }

  TriePtr root_;
  std::size_t size_ = 0;
};

}  // namespace quorvelfs_core
