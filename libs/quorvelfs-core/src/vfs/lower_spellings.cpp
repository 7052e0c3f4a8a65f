/*
 * Finds the names in a lower directory that equal a given name once case is folded, so "Readme"
 * may yield both "README" and "readme". A directory's names are kept grouped by folded form and
 * serve later calls until its modification time changes. The kept listings are shared under one
 * lock, and clear() drops them.
 */
#include "quorvelfs_core/vfs/lower_spellings.hpp"

#include <algorithm>

#include "quorvelfs_core/vfs/casefold.hpp"

namespace quorvelfs_core::vfs {

std::vector<std::string> LowerSpellings::spellings(const LowerFs& lower, std::string_view directory,
                                                   std::string_view name) const {
  const auto status = lower.stat(directory);
  if (!status || !status->is_dir)
    return {};
  // Taken before the listing, so a change during readdir leaves the older time here and the next
  // call lists again.
  const Timespec modified = status->times[kModifyTime];
  const std::string folded = casefold::fold_key(name, true);
  {
    const auto kept = directories_.lock();
    if (const auto found = kept->find(directory);
        found != kept->end() && found->second.modified == modified) {
      const auto names = found->second.by_folded_name.find(folded);
      return names == found->second.by_folded_name.end() ? std::vector<std::string>{}
                                                         : names->second;
    }
  }
  // Listed outside the hold: other directories are asked meanwhile.
  const auto entries = lower.readdir(directory);
  if (!entries)
    return {};
  Listed listed{modified, {}};
  for (const DirEntry& entry : *entries)
    listed.by_folded_name[casefold::fold_key(entry.name, true)].push_back(entry.name);
  for (auto& [key, names] : listed.by_folded_name)
    std::ranges::sort(names);
  std::vector<std::string> found;
  if (const auto names = listed.by_folded_name.find(folded); names != listed.by_folded_name.end())
    found = names->second;
  const auto kept = directories_.lock();
  // At the limit all listings go at once; the directories dropped are simply listed again when
  // next asked for.
  if (kept->size() >= kMostDirectories)
    kept->clear();
  kept->insert_or_assign(std::string(directory), std::move(listed));
  return found;
}

void LowerSpellings::clear() {
  directories_.lock()->clear();
}

}  // namespace quorvelfs_core::vfs
