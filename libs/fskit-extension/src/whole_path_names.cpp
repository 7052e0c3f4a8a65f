#include "quorvelfs_fskit/whole_path_names.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvelfs_fskit {

void WholePathNames::note(const std::shared_ptr<QuorvelFsItem>& item, std::string path_bytes) {
  const std::lock_guard lock(mutex_);
  const auto [first, last] = entries_.equal_range(path_bytes);
  // A name given again, as a lookup gives it each time, is kept once.
  if (std::any_of(first, last, [&](const auto& entry) { return entry.second.lock() == item; }))
    return;
  entries_.emplace(std::move(path_bytes), item);
  if (entries_.size() >= 2 * std::max(kept_by_last_sweep_, kLeastSwept))
    sweep();
}

void WholePathNames::move_below(std::string_view from, std::string_view to) {
  const std::string prefix = std::string(from) + '/';
  const std::lock_guard lock(mutex_);
  // Taken out before any goes back under its new path, which a later step
  // of the walk could otherwise meet again.
  using Entries = decltype(entries_);
  std::vector<Entries::node_type> moved;
  for (auto at = entries_.lower_bound(prefix);
       at != entries_.end() && at->first.starts_with(prefix);) {
    Entries::node_type entry = entries_.extract(at++);
    const std::shared_ptr<QuorvelFsItem> item = entry.mapped().lock();
    std::string moved_to = std::string(to) + entry.key().substr(from.size());
    if (item && item->move_whole_name(entry.key(), moved_to)) {
      entry.key() = std::move(moved_to);
      moved.push_back(std::move(entry));
    }
  }
  for (Entries::node_type& entry : moved)
    entries_.insert(std::move(entry));
}

std::size_t WholePathNames::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void WholePathNames::sweep() {
  std::erase_if(entries_, [](const auto& entry) {
    const std::shared_ptr<QuorvelFsItem> item = entry.second.lock();
    return !item || !item->keeps_whole_name(entry.first);
  });
  kept_by_last_sweep_ = entries_.size();
}

}  // namespace quorvelfs_fskit
