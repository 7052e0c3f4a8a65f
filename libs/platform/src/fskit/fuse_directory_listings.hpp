#pragma once
// The listings of the directories the kernel holds open. The kernel reads a
// directory in batches of a few hundred entries and may seek back and forth
// between them (telldir and seekdir); a volume lists a directory whole each
// time it is asked. Each open handle's listing is made at its first read
// and serves every batch and seek after it, so listing a directory costs
// what its size does, once per open: asked at each batch it cost its size
// times the number of batches. It also keeps each entry at its offset while
// names come and go, where a listing made again would shift them, skipping
// or repeating entries that stayed. Each offset means the same entry in
// every listing of the directory (directory_offsets.hpp): the kernel keeps
// one listing of a directory for all its opens and may go on reading, for
// one handle, entries that another handle's listing gave it.
//
// A rewind (offset 0) lists the directory again when a request through the
// mount, or a change the volume withdrew, changed it since: rewinddir shows
// the directory as it is.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fuse_directory_listing.hpp"

namespace qv_platform::fskit {

class DirectoryListings {
 public:
  // A handle for a directory just opened; it has no listing yet.
  [[nodiscard]] std::uint64_t open();
  // The directory of `handle` was closed: its listing goes.
  void close(std::uint64_t handle);
  // The listing of `handle`, or null when it has none.
  [[nodiscard]] std::shared_ptr<const DirectoryListing> listing(std::uint64_t handle) const;
  // Keeps `listing` for `handle` while it is open.
  void keep(std::uint64_t handle, std::shared_ptr<const DirectoryListing> listing);

  // A name in `directory` was made, removed or renamed, or may have been.
  void changed(fuse_ino_t directory);
  // Every directory may have changed.
  void everything_changed();
  // The kernel forgot `directory`: no handle of it remains.
  void forget(fuse_ino_t directory);
  // A stamp that moves on with every change of `directory`.
  [[nodiscard]] std::uint64_t change_stamp(fuse_ino_t directory) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<const DirectoryListing>> listings_;
  std::uint64_t changes_ = 0;
  std::uint64_t everything_changed_at_ = 0;
  std::unordered_map<fuse_ino_t, std::uint64_t> changed_at_;
};

}  // namespace qv_platform::fskit
