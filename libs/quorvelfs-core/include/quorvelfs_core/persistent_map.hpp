#pragma once
// A persistent map from 64-bit keys to values: an array mapped trie whose
// nodes are shared between copies. Copying a map is O(1); a write copies only
// the trie nodes on the path to the changed entry that another copy still
// shares, so copies never observe each other's changes.
//
// Each trie node is one allocation: the slot array, whose occupancy bitmap
// lives in the parent's slot, so a lookup touches one block per level.
//
// Not synchronised: callers serialise every change, copy and release of a map
// and of the maps it shares nodes with (the node tables: one mutex); a copy is
// read unlocked meanwhile, as a write copies first what another copy shares.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace quorvelfs_core {

template <class Value>
class PersistentMap {
 public:
  using Key = std::uint64_t;

  PersistentMap() = default;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  [[nodiscard]] const Value* find(Key key) const {
    const Node* node = &root_;
    const Key path = trie_key(key);
    for (unsigned shift = 0;; shift += kBits) {
      const Slot* slot = node->slot_for(path, shift);
      if (slot == nullptr)
        return nullptr;
      if (const Leaf* leaf = std::get_if<Leaf>(&slot->content)) {
        return leaf->key == key ? &leaf->value : nullptr;
      }
      node = &std::get<Node>(slot->content);
    }
  }

  [[nodiscard]] bool contains(Key key) const { return find(key) != nullptr; }

  // Mutable access to the value under `key`, after copying every trie node on
  // its path that another map still shares.
  [[nodiscard]] Value* find_mut(Key key) {
    if (!contains(key))
      return nullptr;
    const Key path = trie_key(key);
    Node* node = &root_;
    for (unsigned shift = 0;; shift += kBits) {
      node->make_exclusive();
      Slot& slot = *node->slot_for(path, shift);
      if (Leaf* leaf = std::get_if<Leaf>(&slot.content))
        return &leaf->value;
      node = &std::get<Node>(slot.content);
    }
  }

  // Stores `value` under `key`; returns the value it replaced, if any.
  std::optional<Value> insert(Key key, Value value) {
    std::optional<Value> previous = insert_at(root_, Leaf{key, std::move(value)}, trie_key(key), 0);
    if (!previous)
      ++size_;
    return previous;
  }

  // Removes the entry under `key`; returns its value, if there was one.
  std::optional<Value> erase(Key key) {
    if (!contains(key))
      return std::nullopt;
    Value removed = erase_at(root_, trie_key(key), 0);
    --size_;
    return removed;
  }

  // Calls `visit(key, value)` for every entry, in an order that carries no
  // meaning.
  template <class Visitor>
  void for_each(Visitor&& visit) const {
    visit_all(root_, visit);
  }

 private:
  static constexpr unsigned kBits = 6;
  static constexpr Key kMask = (Key{1} << kBits) - 1;

  struct Slot;
  struct Leaf {
    Key key = 0;
    Value value{};
  };
  // A trie node: which of the 64 positions are taken, and one slot per taken
  // position, in position order.
  struct Node {
    std::uint64_t bitmap = 0;
    std::shared_ptr<Slot[]> slots;

    static std::uint64_t bit_of(Key path, unsigned shift) {
      return std::uint64_t{1} << ((path >> shift) & kMask);
    }
    [[nodiscard]] std::size_t count() const { return std::popcount(bitmap); }
    [[nodiscard]] std::size_t index_of(std::uint64_t bit) const {
      return std::popcount(bitmap & (bit - 1));
    }
    const Slot* slot_for(Key path, unsigned shift) const {
      const std::uint64_t bit = bit_of(path, shift);
      return (bitmap & bit) != 0 ? &slots[index_of(bit)] : nullptr;
    }
    Slot* slot_for(Key path, unsigned shift) {
      return const_cast<Slot*>(std::as_const(*this).slot_for(path, shift));
    }
    // Copies the slot array when another map still shares it.
    void make_exclusive() {
      if (slots && slots.use_count() > 1)
        slots = resized(count(), count(), std::nullopt);
    }
    // A new array of `new_count` slots: the old ones with position `skip`
    // left out (erase) or a gap opened at `gap` (insert). Slots are moved
    // when this node is their only holder.
    std::shared_ptr<Slot[]> resized(std::size_t new_count, std::size_t old_count,
                                    std::optional<std::size_t> gap,
                                    std::optional<std::size_t> skip = std::nullopt) {
      auto fresh = std::make_shared<Slot[]>(new_count);
      const bool own = slots.use_count() == 1;
      for (std::size_t from = 0, to = 0; from < old_count; ++from) {
        if (skip && from == *skip)
          continue;
        if (gap && to == *gap)
          ++to;
        fresh[to++] = own ? std::move(slots[from]) : slots[from];
      }
      return fresh;
    }
    void add(std::uint64_t bit, Slot slot) {
      const std::size_t index = index_of(bit);
      const std::size_t old_count = count();
      slots = resized(old_count + 1, old_count, index);
      slots[index] = std::move(slot);
      bitmap |= bit;
    }
    void remove(std::uint64_t bit) {
      const std::size_t old_count = count();
      slots =
          old_count == 1 ? nullptr : resized(old_count - 1, old_count, std::nullopt, index_of(bit));
      bitmap &= ~bit;
    }
  };
  struct Slot {
    std::variant<Leaf, Node> content;
  };

  // The key in the order the trie reads it, kBits a level from the low end:
  // bits 12-17 first, then 6-11, then 0-5, then the rest upwards. Node ids
  // are handed out in sequence, so ids made together (the files of a
  // checkout, or those a session added) share the paths to their last
  // level: a snapshot taken after them copies a few trie nodes, not a path
  // per id. Sequential ids still fill each level evenly. A permutation of
  // bits, so distinct keys always part within 11 levels and the trie needs
  // no collision lists.
  static Key trie_key(Key key) {
    const Key low = key & kMask;
    const Key middle = (key >> kBits) & kMask;
    const Key high = (key >> (2 * kBits)) & kMask;
    const Key rest = key & ~((Key{1} << (3 * kBits)) - 1);
    return rest | high | (middle << kBits) | (low << (2 * kBits));
  }

  static Node pair_node(Leaf first, Key first_path, Leaf second, Key second_path, unsigned shift) {
    Node node;
    const std::uint64_t first_bit = Node::bit_of(first_path, shift);
    const std::uint64_t second_bit = Node::bit_of(second_path, shift);
    if (first_bit == second_bit) {
      node.add(first_bit, Slot{pair_node(std::move(first), first_path, std::move(second),
                                         second_path, shift + kBits)});
    } else {
      node.add(first_bit, Slot{std::move(first)});
      node.add(second_bit, Slot{std::move(second)});
    }
    return node;
  }

  static std::optional<Value> insert_at(Node& node, Leaf leaf, Key path, unsigned shift) {
    const std::uint64_t bit = Node::bit_of(path, shift);
    if ((node.bitmap & bit) == 0) {
      node.add(bit, Slot{std::move(leaf)});
      return std::nullopt;
    }
    node.make_exclusive();
    Slot& slot = node.slots[node.index_of(bit)];
    if (Node* child = std::get_if<Node>(&slot.content)) {
      return insert_at(*child, std::move(leaf), path, shift + kBits);
    }
    Leaf& present = std::get<Leaf>(slot.content);
    if (present.key == leaf.key)
      return std::exchange(present.value, std::move(leaf.value));
    const Key present_path = trie_key(present.key);
    slot.content =
        pair_node(std::move(present), present_path, std::move(leaf), path, shift + kBits);
    return std::nullopt;
  }

  // Removes a key known to be present, collapsing trie nodes left with a
  // single leaf so the shape stays independent of the history.
  static Value erase_at(Node& node, Key path, unsigned shift) {
    node.make_exclusive();
    const std::uint64_t bit = Node::bit_of(path, shift);
    Slot& slot = node.slots[node.index_of(bit)];
    if (Leaf* leaf = std::get_if<Leaf>(&slot.content)) {
      Value removed = std::move(leaf->value);
      node.remove(bit);
      return removed;
    }
    Node& child = std::get<Node>(slot.content);
    Value removed = erase_at(child, path, shift + kBits);
    if (child.count() == 1 && std::holds_alternative<Leaf>(child.slots[0].content)) {
      // The recursion made `child` exclusive, so its last leaf can be moved.
      Leaf last = std::move(std::get<Leaf>(child.slots[0].content));
      slot.content = std::move(last);
    }
    return removed;
  }

  template <class Visitor>
  static void visit_all(const Node& node, Visitor& visit) {
    for (std::size_t i = 0; i < node.count(); ++i) {
      const Slot& slot = node.slots[i];
      if (const Leaf* leaf = std::get_if<Leaf>(&slot.content)) {
        visit(leaf->key, leaf->value);
      } else {
        visit_all(std::get<Node>(slot.content), visit);
      }
    }
  }

  Node root_;
  std::size_t size_ = 0;
};

}  // namespace quorvelfs_core
