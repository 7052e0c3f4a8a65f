#pragma once
// The listings of the directories the kernel holds open. The kernel reads a
// directory in batches of a few hundred entries and may seek back and forth
// between them (telldir and seekdir); a volume lists a directory whole each
// time it is asked. So an open handle's listing is made at its first read
// and answers every batch and seek after it: asked at each batch, listing a
// directory cost its size times the number of batches. A handle keeps its
// listing while names come and go, so that `rm -r` reading and removing
// does not list the directory again after each batch.
//
// The handles of a directory unchanged since a listing of it was made share
// that listing, and it goes with the last of them: a hundred opens of a big
// directory cost one listing. What all the listings kept take together is
// bounded: past the budget, the listings no reader is going through are
// dropped, those read longest ago first, and their handles list the
// directory again at their next read. A listing a reader is part-way
// through (a handle holding it was read and has not reached its end) stays
// up to twice the budget: dropping it would have its next batch list the
// whole directory again, and readers of several big directories at once
// would each drop the listing the next one asks for. How recently it was
// read does not say it: one reader that waits for the processor while five
// others read thousands of batches is still part-way. Offsets mean the same
// entry in every listing (directory_offsets.hpp), so a handle goes on in a
// newer listing just after the last entry it gave.
//
// Making a listing of a big directory frees as much again as it keeps, in
// the volume and the engine, and the allocator holds on to what is freed:
// for 100,000 names some 60 MB the server would keep for good. So when a
// big listing has been made, and when one goes, `freed_big` is told, to
// give what was freed back to the system; not here, as that walks every
// heap, each locked while it is walked (FreedMemoryReturns).
//
// A rewind (offset 0) lists the directory again when a request through the
// mount, or a change the volume withdrew, changed it since: rewinddir shows
// the directory as it is.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fuse_directory_listing.hpp"
#include "qv_platform/fskit/directory_offsets.hpp"

namespace qv_platform::fskit {

class DirectoryListings {
 public:
  // The listings kept may take `budget` bytes together; one listing bigger
  // than that is still kept while it is read. `hash` places the names
  // (directory_offsets.hpp). `freed_big` is called, on the thread that made
  // or let go of a big listing, once it did; it should not wait.
  DirectoryListings(std::size_t budget, NameHash hash, std::function<void()> freed_big)
      : budget_(budget), hash_(std::move(hash)), freed_big_(std::move(freed_big)) {}

  // A handle for `directory` just opened; it has no listing yet.
  [[nodiscard]] std::uint64_t open(fuse_ino_t directory);
  // The directory of `handle` was closed: its listing goes with the last
  // handle that holds it.
  void close(std::uint64_t handle);
  // The same, unless the listing `handle` holds is big: letting go of that
  // takes a while, and the caller does it where nobody waits on it. Whether
  // it closed the handle.
  [[nodiscard]] bool close_unless_big(std::uint64_t handle);
  // The listing of `handle` when it answers a read from `offset` in its
  // directory as `stamp` says it is (a rewind of a directory changed since
  // lists it again), as `listing` gives it; else null.
  [[nodiscard]] std::shared_ptr<const DirectoryListing> listing_answering(std::uint64_t handle,
                                                                          std::uint64_t offset,
                                                                          std::uint64_t stamp);
  // How many handles are open.
  [[nodiscard]] std::size_t handles_open() const;
  // The listing `handle` reads from, or null when it has none (not read
  // yet, or dropped to keep within the budget).
  [[nodiscard]] std::shared_ptr<const DirectoryListing> listing(std::uint64_t handle);
  // A listing another handle of `directory` holds that was made while the
  // directory was as `stamp` says, or null.
  [[nodiscard]] std::shared_ptr<const DirectoryListing> unchanged_listing(
      fuse_ino_t directory, std::uint64_t stamp) const;
  // Keeps `listing`, just made, for `handle` while it is open, and drops
  // the listings read longest ago while all kept take more than the budget.
  void keep(std::uint64_t handle, std::shared_ptr<const DirectoryListing> listing);
  // The same for a listing another handle holds.
  void share(std::uint64_t handle, std::shared_ptr<const DirectoryListing> listing);
  // `handle` was answered a batch of its listing; `to_the_end` when it took
  // the last entry, so it is no longer part-way through.
  void answered(std::uint64_t handle, bool to_the_end);

  // A name in `directory` was made, removed or renamed, or may have been.
  void changed(fuse_ino_t directory);
  // Every directory may have changed.
  void everything_changed();
  // The kernel forgot `directory`: no handle of it remains.
  void forget(fuse_ino_t directory);
  // A stamp that moves on with every change of `directory`.
  [[nodiscard]] std::uint64_t change_stamp(fuse_ino_t directory) const;
  // Where the names of `directory` sit in its listings, for as long as the
  // kernel knows it.
  [[nodiscard]] std::shared_ptr<DirectoryOffsets> offsets(fuse_ino_t directory);

 private:
  struct Handle {
    fuse_ino_t directory = 0;
    std::shared_ptr<const DirectoryListing> listing;
    std::uint64_t read_at = 0;  // when it was last read, in `reads_`
    bool part_way = false;      // read, and not to the end of its listing
  };

  // Lets `listing` go; when it was the last hold on a big one, says so.
  void let_go(std::shared_ptr<const DirectoryListing> listing) const;

  // Holds `listing` for `handle`; what the budget then drops goes once the
  // lock is let go.
  void hold(std::uint64_t handle, std::shared_ptr<const DirectoryListing> listing);
  // Drops the listings read longest ago, all but `kept`, until the rest
  // fit the budget; they are handed back to be let go outside the lock.
  [[nodiscard]] std::vector<std::shared_ptr<const DirectoryListing>> keep_within_budget(
      const DirectoryListing* kept);

  const std::size_t budget_;
  const NameHash hash_;
  const std::function<void()> freed_big_;
  mutable std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::uint64_t reads_ = 0;
  std::unordered_map<std::uint64_t, Handle> handles_;
  std::uint64_t changes_ = 0;
  std::uint64_t everything_changed_at_ = 0;
  std::unordered_map<fuse_ino_t, std::uint64_t> changed_at_;
  std::unordered_map<fuse_ino_t, std::shared_ptr<DirectoryOffsets>> offsets_;
};

}  // namespace qv_platform::fskit
