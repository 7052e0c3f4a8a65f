/*
 * Holds a directory's children by exact name, with a second index for lookups by folded name.
 * `entries_` is the authority; `by_folded_` groups the spellings that fold to one key, and
 * `folded_presence_` is a quick test on the hashes of those keys. Each name added or erased must
 * also go through `index_add` or `index_remove`, or folded lookups would drift from the entries.
 */
#include "quorvelfs_core/dir_children.hpp"

#include <algorithm>
#include <ranges>
#include <stdexcept>

#include "quorvelfs_core/vfs/casefold.hpp"

namespace quorvelfs_core {

DirChildren::DirChildren(std::initializer_list<value_type> entries) {
  for (const auto& [name, child] : entries)
    insert_or_assign(name, child);
}

NodeId DirChildren::at(std::string_view name) const {
  const auto entry = entries_.find(name);
  if (entry == entries_.end())
    throw std::out_of_range("no child named " + std::string(name));
  return entry->second;
}

const std::vector<std::string>* DirChildren::spellings_of(std::string_view name) const {
  const std::string folded = vfs::casefold::fold_key(name, true);
  // A negative answer saves the map lookup; a positive one is only a hint, and the map decides.
  if (!folded_presence_.may_contain(TextHash{}(folded)))
    return nullptr;
  const auto spellings = by_folded_.find(folded);
  return spellings == by_folded_.end() ? nullptr : &spellings->second;
}

// Spellings are kept sorted, so the answer does not depend on the order they were added: if README
// and readme share a key, README is returned.
const std::string* DirChildren::find_folded(std::string_view name) const {
  const std::vector<std::string>* spellings = spellings_of(name);
  if (spellings == nullptr)
    return nullptr;
  // Hand out the map's own key, which lives exactly as long as the child.
  return &entries_.find(spellings->front())->first;
}

const DirChildren::value_type* DirChildren::find_exact_or_folded(std::string_view name) const {
  // A name present as spelled is its own best match; only a miss pays for
  // folding. Most names a path walk meets are spelled as they were made.
  if (const auto exact = entries_.find(name); exact != entries_.end())
    return &*exact;
  const std::vector<std::string>* spellings = spellings_of(name);
  if (spellings == nullptr)
    return nullptr;
  const auto exact = std::ranges::find(*spellings, name);
  return &*entries_.find(exact != spellings->end() ? *exact : spellings->front());
}

std::pair<DirChildren::const_iterator, bool> DirChildren::emplace(std::string name, NodeId child) {
  const auto [entry, added] = entries_.emplace(std::move(name), child);
  if (added)
    index_add(entry->first);
  return {entry, added};
}

void DirChildren::insert_or_assign(std::string name, NodeId child) {
  const auto [entry, added] = entries_.insert_or_assign(std::move(name), child);
  // Assigning to an existing name changes only its node id, which the index does not hold.
  if (added)
    index_add(entry->first);
}

// A new name is indexed at once and holds node id 0 until the caller assigns through the
// reference.
NodeId& DirChildren::operator[](const std::string& name) {
  const auto [entry, added] = entries_.try_emplace(name, NodeId{0});
  if (added)
    index_add(entry->first);
  return entry->second;
}

std::size_t DirChildren::erase(std::string_view name) {
  const auto entry = entries_.find(name);
  if (entry == entries_.end())
    return 0;
  // The index goes first: `name` may be a view of the key being erased.
  index_remove(entry->first);
  entries_.erase(entry);
  return 1;
}

void DirChildren::clear() {
  entries_.clear();
  by_folded_.clear();
  folded_presence_.clear();
}

void DirChildren::index_add(const std::string& name) {
  const auto [spellings, new_fold] = by_folded_.try_emplace(vfs::casefold::fold_key(name, true));
  spellings->second.insert(std::ranges::upper_bound(spellings->second, name), name);
  // The filter counts folded keys, not names, so a further spelling of a known key leaves it
  // alone. When `add` returns false, the filter is rebuilt from `by_folded_`, which already
  // includes the new key.
  if (new_fold && !folded_presence_.add(TextHash{}(spellings->first)))
    recount_folded_presence();
}

void DirChildren::index_remove(std::string_view name) {
  const auto spellings = by_folded_.find(vfs::casefold::fold_key(name, true));
  if (spellings == by_folded_.end())
    return;
  std::erase(spellings->second, name);
  // Other spellings still need the key.
  if (!spellings->second.empty())
    return;
  // Erased before the filter is updated, so a rebuild counts only the keys that remain.
  by_folded_.erase(spellings);
  if (!folded_presence_.remove())
    recount_folded_presence();
}

void DirChildren::recount_folded_presence() {
  folded_presence_.rebuild(by_folded_.size(),
                           by_folded_ | std::views::keys | std::views::transform(TextHash{}));
}

}  // namespace quorvelfs_core
