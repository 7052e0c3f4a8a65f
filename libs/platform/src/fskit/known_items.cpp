/*
 * Tracks which items and names the kernel has been given, and which names it was told are absent.
 * Items are kept by inode with a count of lookups and the names they were given under; an item
 * stays until enough lookups are forgotten. Absent names are kept by directory up to a bound, and
 * the take methods hand them out while removing them. One mutex guards both tables and the running
 * total of absent names. The root stands apart: it is fixed at construction, never counted and
 * never forgotten.
 */
#include "qv_platform/fskit/known_items.hpp"

#include <algorithm>

namespace qv_platform::fskit {

KnownItems::KnownItems(std::shared_ptr<Item> root) : root_(std::move(root)) {}

std::shared_ptr<Item> KnownItems::find(std::uint64_t inode) const {
  if (inode == kRootInode)
    return root_;
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(inode);
  return found != items_.end() ? found->second.item : nullptr;
}

void KnownItems::remember(std::uint64_t inode, const std::shared_ptr<Item>& item, KernelName name) {
  if (inode == kRootInode)
    return;
  const std::lock_guard lock(mutex_);
  // A name that now leads to an item is no longer absent. The total drops by what erase removed, 0
  // or 1.
  if (const auto directory = absent_.find(name.directory); directory != absent_.end()) {
    absent_count_ -= directory->second.erase(name.name);
    // An emptied directory goes too, so only the bound limits what is kept.
    if (directory->second.empty())
      absent_.erase(directory);
  }
  Known& known = items_[inode];
  known.item = item;
  // Counted even when the name is already known, because forget subtracts lookups, not names.
  ++known.lookups;
  // Most items have one name; a file with hard links has a few.
  if (std::find(known.names.begin(), known.names.end(), name) == known.names.end())
    known.names.push_back(std::move(name));
}

bool KnownItems::holds(std::uint64_t inode, std::uint64_t directory, std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(inode);
  return found != items_.end() &&
         std::ranges::any_of(found->second.names, [&](const KernelName& given) {
           return given.directory == directory && given.name == name;
         });
}

// Counts a lookup like remember, but records no name and leaves the absent names alone.
void KnownItems::remember_unnamed(std::uint64_t inode, const std::shared_ptr<Item>& item) {
  if (inode == kRootInode)
    return;
  const std::lock_guard lock(mutex_);
  Known& known = items_[inode];
  known.item = item;
  ++known.lookups;
}

std::vector<std::uint64_t> KnownItems::inodes() const {
  std::vector<std::uint64_t> held{kRootInode};
  const std::lock_guard lock(mutex_);
  held.reserve(items_.size() + 1);
  for (const auto& [inode, known] : items_)
    held.push_back(inode);
  return held;
}

// An item with two hard links appears here twice, once under each name.
std::vector<KnownItems::KernelName> KnownItems::names() const {
  std::vector<KernelName> given;
  const std::lock_guard lock(mutex_);
  for (const auto& [inode, known] : items_)
    given.insert(given.end(), known.names.begin(), known.names.end());
  return given;
}

std::vector<KnownItems::KernelName> KnownItems::names_in(std::uint64_t directory) const {
  std::vector<KernelName> given;
  const std::lock_guard lock(mutex_);
  for (const auto& [inode, known] : items_) {
    for (const KernelName& name : known.names)
      if (name.directory == directory)
        given.push_back(name);
  }
  return given;
}

std::shared_ptr<Item> KnownItems::forget(std::uint64_t inode, std::uint64_t count) {
  if (inode == kRootInode)
    return nullptr;
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(inode);
  if (found == items_.end())
    return nullptr;
  // With 3 lookups held, forgetting 2 leaves 1 and keeps the item; forgetting 3 or more removes
  // it. Comparing first also keeps the unsigned count from wrapping.
  if (found->second.lookups > count) {
    found->second.lookups -= count;
    return nullptr;
  }
  // Moved out before the entry is erased, so the caller receives the reference and decides when to
  // release it, after the lock is gone.
  std::shared_ptr<Item> item = std::move(found->second.item);
  items_.erase(found);
  return item;
}

bool KnownItems::remember_absent(KernelName name) {
  const std::lock_guard lock(mutex_);
  // Checked before the insertion, so a refusal leaves no empty directory entry behind. At the
  // bound, even a name already kept gets false.
  if (absent_count_ >= kMostAbsentNames)
    return false;
  // A duplicate adds nothing to the total, which must match the names actually stored.
  absent_count_ += absent_[name.directory].insert(std::move(name.name)).second ? 1 : 0;
  return true;
}

std::vector<KnownItems::KernelName> KnownItems::take_absent() {
  std::vector<KernelName> taken;
  const std::lock_guard lock(mutex_);
  taken.reserve(absent_count_);
  for (auto& [directory, names] : absent_) {
    for (const std::string& name : names)
      taken.push_back({directory, name});
  }
  absent_.clear();
  absent_count_ = 0;
  return taken;
}

std::vector<KnownItems::KernelName> KnownItems::take_absent_in(std::uint64_t directory) {
  std::vector<KernelName> taken;
  const std::lock_guard lock(mutex_);
  const auto found = absent_.find(directory);
  if (found == absent_.end())
    return taken;
  for (const std::string& name : found->second)
    taken.push_back({directory, name});
  absent_count_ -= found->second.size();
  absent_.erase(found);
  return taken;
}

// Takes the absent names in a directory that a newly made name might also answer to when case is
// ignored. Making "Readme" takes "README" but leaves "readme2" and "Readme" itself.
std::vector<KnownItems::KernelName> KnownItems::take_absent_spellings(std::uint64_t directory,
                                                                      std::string_view made) {
  const auto beyond_ascii = [](std::string_view name) {
    // A set high bit marks a byte outside ASCII; masking works whether char is signed or not.
    return std::ranges::any_of(name, [](char byte) { return (byte & 0x80) != 0; });
  };
  const auto lower = [](char byte) { return byte >= 'A' && byte <= 'Z' ? char(byte + 32) : byte; };
  const auto may_answer_to = [&](std::string_view absent) {
    if (absent == made)
      return false;
    // Only ASCII case is compared here, so a name beyond ASCII on either side counts as a possible
    // match.
    if (beyond_ascii(absent) || beyond_ascii(made))
      return true;
    return std::ranges::equal(absent, made, {}, lower, lower);
  };
  std::vector<KernelName> taken;
  const std::lock_guard lock(mutex_);
  const auto found = absent_.find(directory);
  if (found == absent_.end())
    return taken;
  std::erase_if(found->second, [&](const std::string& name) {
    if (!may_answer_to(name))
      return false;
    // Copied out before erase_if destroys the stored string.
    taken.push_back({directory, name});
    return true;
  });
  absent_count_ -= taken.size();
  if (found->second.empty())
    absent_.erase(found);
  return taken;
}

}  // namespace qv_platform::fskit
