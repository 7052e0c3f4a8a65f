#pragma once
// The children of a directory node by their exact stored name, with an
// index by folded name kept in step with every change, so that finding a
// name under any capitalisation is one hash probe however large the
// directory grows. The index travels with the value: a table that shares a
// node shares its index, and a node copied before a change copies it.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/presence_bits.hpp"

namespace quorvelfs_core {

class DirChildren {
 public:
  using Map = std::map<std::string, NodeId, std::less<>>;
  using const_iterator = Map::const_iterator;
  using value_type = Map::value_type;

  DirChildren() = default;
  DirChildren(std::initializer_list<value_type> entries);
  // From (name, child) pairs, as a store reads them back.
  template <std::input_iterator Iterator>
  DirChildren(Iterator first, Iterator last) {
    for (; first != last; ++first)
      insert_or_assign(std::string(first->first), first->second);
  }

  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Every child by exact name, in name-byte order.
  [[nodiscard]] const Map& entries() const { return entries_; }

  [[nodiscard]] const_iterator find(std::string_view name) const { return entries_.find(name); }
  [[nodiscard]] bool contains(std::string_view name) const { return entries_.contains(name); }
  // The child named exactly `name`; throws std::out_of_range when missing.
  [[nodiscard]] NodeId at(std::string_view name) const;
  // Of the stored names that fold like `name`, the first in name-byte order;
  // null when none does. Valid until the children next change.
  [[nodiscard]] const std::string* find_folded(std::string_view name) const;
  // The entry of `name` itself when stored, otherwise of the name
  // `find_folded` gives. The name-ordered map is asked first: a walk mostly
  // meets names spelled as they were made, and a hit there needs no folding.
  [[nodiscard]] const value_type* find_exact_or_folded(std::string_view name) const;

  // Map-shaped changes; each keeps the folded index in step.
  std::pair<const_iterator, bool> emplace(std::string name, NodeId child);
  void insert_or_assign(std::string name, NodeId child);
  // The child under `name`, added as node 0 when missing.
  NodeId& operator[](const std::string& name);
  std::size_t erase(std::string_view name);
  void clear();

  friend bool operator==(const DirChildren& a, const DirChildren& b) {
    return a.entries_ == b.entries_;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Folded name to every stored spelling of it, sorted by name bytes; more
  // than one only where the engine is case-sensitive.
  using FoldedIndex =
      std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

  // The stored spellings of `name`'s fold; null when there are none.
  [[nodiscard]] const std::vector<std::string>* spellings_of(std::string_view name) const;
  void index_add(const std::string& name);
  void index_remove(std::string_view name);
  void recount_folded_presence();

  Map entries_;
  FoldedIndex by_folded_;
  // Stands for the keys of `by_folded_`, so that most misses end before it.
  PresenceBits folded_presence_;
};

}  // namespace quorvelfs_core
