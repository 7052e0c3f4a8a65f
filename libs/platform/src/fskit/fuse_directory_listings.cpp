/*
 * Tracks the open directory handles and the listing each one reads from, which several handles may
 * share. A reader first asks for a listing that still answers; failing that, one is borrowed from
 * another handle of the directory or built anew and stored, which may push others out to meet a
 * memory budget. Staleness is judged by stamps from a single change counter: a listing carries the
 * stamp of its start and is current while the directory's stamp equals it. One mutex guards all
 * the tables.
 */
#include "fuse_directory_listings.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv_platform::fskit {
namespace {

// A listing from this size on is big: about 16,000 names.
constexpr std::size_t kBigListing = std::size_t{1} << 20;

}  // namespace

// Drops the caller's reference and, if that was the last one to a big listing, reports the memory
// as freed. Callers do this after releasing mutex_, so that freeing thousands of names doesn't
// hold up other handles.
void DirectoryListings::let_go(std::shared_ptr<const DirectoryListing> listing) const {
  if (!listing || listing.use_count() > 1 || listing->bytes() < kBigListing)
    return;
  // The listing has to be gone before the call below, or its memory would not yet be there to give
  // back.
  listing.reset();
  freed_big_();
}

std::uint64_t DirectoryListings::open(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t handle = next_handle_++;
  handles_.emplace(handle, Handle{.directory = directory, .listing = nullptr, .read_at = 0});
  return handle;
}

void DirectoryListings::close(std::uint64_t handle) {
  std::shared_ptr<const DirectoryListing> listing;
  {
    const std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end())
      return;
    // Moved out under the lock but destroyed outside it. An unknown handle is ignored.
    listing = std::move(found->second.listing);
    handles_.erase(found);
  }
  let_go(std::move(listing));
}

// Returns false, with the handle left open, if its listing is big; the caller then still has to
// call close. True means the handle is gone, or was never known.
bool DirectoryListings::close_unless_big(std::uint64_t handle) {
  std::shared_ptr<const DirectoryListing> listing;
  {
    const std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end())
      return true;
    if (found->second.listing && found->second.listing->bytes() >= kBigListing)
      return false;
    listing = std::move(found->second.listing);
    handles_.erase(found);
  }
  return true;
}

// Gives the handle's listing if it can answer a read at `offset`, or null if the directory must be
// listed first.
std::shared_ptr<const DirectoryListing> DirectoryListings::listing_answering(std::uint64_t handle,
                                                                             std::uint64_t offset,
                                                                             std::uint64_t stamp) {
  const std::lock_guard lock(mutex_);
  const auto found = handles_.find(handle);
  // Only a read from the start demands a current listing. With a listing of stamp 5 and a
  // directory now at 7, offset 0 gets null, while a read at a later offset goes on with the old
  // listing, so that a reader part-way through sees one consistent directory.
  if (found == handles_.end() || !found->second.listing ||
      (offset == 0 && found->second.listing->listed_at() != stamp))
    return nullptr;
  found->second.read_at = ++reads_;
  return found->second.listing;
}

std::size_t DirectoryListings::handles_open() const {
  const std::lock_guard lock(mutex_);
  return handles_.size();
}

std::shared_ptr<const DirectoryListing> DirectoryListings::listing(std::uint64_t handle) {
  const std::lock_guard lock(mutex_);
  const auto found = handles_.find(handle);
  if (found == handles_.end())
    return nullptr;
  found->second.read_at = ++reads_;
  return found->second.listing;
}

// Finds a listing another handle of the directory already holds, provided nothing changed since it
// was begun. It searches all handles and doesn't count as a read.
std::shared_ptr<const DirectoryListing> DirectoryListings::unchanged_listing(
    fuse_ino_t directory, std::uint64_t stamp) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [id, handle] : handles_) {
    if (handle.directory == directory && handle.listing && handle.listing->listed_at() == stamp)
      return handle.listing;
  }
  return nullptr;
}

void DirectoryListings::keep(std::uint64_t handle,
                             std::shared_ptr<const DirectoryListing> listing) {
  // Measured before the move, which leaves `listing` empty.
  const bool big = listing->bytes() >= kBigListing;
  hold(handle, std::move(listing));
  // What making it freed goes back too.
  if (big)
    freed_big_();
}

// For a listing that already exists: unlike keep, it doesn't report memory freed by building one,
// though listings pushed out by the budget are still let go.
void DirectoryListings::share(std::uint64_t handle,
                              std::shared_ptr<const DirectoryListing> listing) {
  hold(handle, std::move(listing));
}

void DirectoryListings::hold(std::uint64_t handle,
                             std::shared_ptr<const DirectoryListing> listing) {
  std::vector<std::shared_ptr<const DirectoryListing>> dropped;
  {
    const std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end())
      return;
    // Remembered as a bare pointer, since the move below empties `listing`; the budget pass must
    // not drop what was just stored.
    const DirectoryListing* kept = listing.get();
    found->second.listing = std::move(listing);
    found->second.read_at = ++reads_;
    // Counts as being read until answered() reports the end, which shields it from being dropped
    // among the idle ones.
    found->second.part_way = true;
    dropped = keep_within_budget(kept);
  }
  // `dropped` has one reference for each handle that held a listing. Each is released in turn, so
  // only the last one can find itself the sole owner and report the memory.
  for (std::shared_ptr<const DirectoryListing>& listing_dropped : dropped)
    let_go(std::move(listing_dropped));
}

void DirectoryListings::answered(std::uint64_t handle, bool to_the_end) {
  const std::lock_guard lock(mutex_);
  if (const auto found = handles_.find(handle); found != handles_.end())
    found->second.part_way = !to_the_end;
}

// Takes listings away from their handles until the total fits, and returns the references for the
// caller to release after unlocking. The handles stay open with no listing, so their next read has
// to get one again. `kept` is never dropped, even if it exceeds the budget alone.
std::vector<std::shared_ptr<const DirectoryListing>> DirectoryListings::keep_within_budget(
    const DirectoryListing* kept) {
  struct Held {
    std::size_t bytes = 0;
    std::uint64_t read_at = 0;  // the latest read of any handle holding it
    bool part_way = false;      // some handle holding it is part-way through
  };
  // Keyed by listing, not by handle, so that one shared by several handles is counted once; it is
  // as recent as its latest reader, and in use if any of them is part-way.
  std::unordered_map<const DirectoryListing*, Held> held;
  std::size_t total = 0;
  for (const auto& [id, handle] : handles_) {
    if (!handle.listing)
      continue;
    const auto [at, first] = held.try_emplace(handle.listing.get());
    if (first) {
      at->second.bytes = handle.listing->bytes();
      total += at->second.bytes;
    }
    at->second.read_at = std::max(at->second.read_at, handle.read_at);
    at->second.part_way = at->second.part_way || handle.part_way;
  }
  if (total <= budget_)
    return {};
  // Idle listings go first, oldest first; then, past twice the budget,
  // those being read.
  std::vector<std::tuple<bool, std::uint64_t, const DirectoryListing*>> first_to_go;
  for (const auto& [listing, use] : held) {
    if (listing != kept)
      first_to_go.emplace_back(use.part_way, use.read_at, listing);
  }
  // False sorts before true, so idle listings lead, each group by its last read.
  std::ranges::sort(first_to_go);
  std::unordered_set<const DirectoryListing*> dropped;
  for (const auto& [read, read_at, listing] : first_to_go) {
    // With a budget of 100, a kept listing of 90, an idle one of 60 and one being read of 80, the
    // total is 230. The idle one goes, leaving 170; the limit for the next is 200, so it stays.
    if (total <= (read ? 2 * budget_ : budget_))
      break;
    dropped.insert(listing);
    total -= held.at(listing).bytes;
  }
  std::vector<std::shared_ptr<const DirectoryListing>> released;
  for (auto& [id, handle] : handles_) {
    if (handle.listing && dropped.contains(handle.listing.get()))
      released.push_back(std::move(handle.listing));
  }
  return released;
}

void DirectoryListings::changed(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  changed_at_[directory] = ++changes_;
}

void DirectoryListings::everything_changed() {
  const std::lock_guard lock(mutex_);
  // This stamp is higher than any given before, so the single directories' older stamps no longer
  // matter and can be cleared.
  everything_changed_at_ = ++changes_;
  changed_at_.clear();
}

void DirectoryListings::forget(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  // Its next handle lists it afresh whatever the stamp says.
  changed_at_.erase(directory);
  offsets_.erase(directory);
}

std::uint64_t DirectoryListings::change_stamp(fuse_ino_t directory) const {
  const std::lock_guard lock(mutex_);
  const auto found = changed_at_.find(directory);
  // The later of the two changes counts: a directory changed at 3 has stamp 4 once everything
  // changed at 4, and 5 after its own next change.
  return std::max(everything_changed_at_, found == changed_at_.end() ? 0 : found->second);
}

// One object per directory, made on first use, so that successive listings share the offsets
// remembered for names that meet. The caller's reference keeps it alive even if the directory is
// forgotten meanwhile.
std::shared_ptr<DirectoryOffsets> DirectoryListings::offsets(fuse_ino_t directory) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<DirectoryOffsets>& offsets = offsets_[directory];
  if (!offsets)
    offsets = std::make_shared<DirectoryOffsets>(hash_);
  return offsets;
}

}  // namespace qv_platform::fskit
