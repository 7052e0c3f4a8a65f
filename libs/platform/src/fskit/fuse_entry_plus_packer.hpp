#pragma once
// Packs the entries of a READDIRPLUS: each name with the attributes and the
// item a lookup of it finds, so the kernel keeps the name as a lookup would
// have left it and asks no LOOKUP of its own. The kernel counts one lookup
// of every such entry it takes, and so does the session. "." and "..", and
// a name the kernel holds already by the item listed, go as the name alone,
// which the kernel counts no lookup of and links nothing for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fuse_directory_listing.hpp"
#include "fuse_session.hpp"

namespace qv_platform::fskit {

class FuseEntryPlusPacker {
 public:
  FuseEntryPlusPacker(FuseMount::Session& session, fuse_req_t request, fuse_ino_t directory_inode,
                      std::shared_ptr<Item> directory, std::size_t size)
      : session_(session),
        request_(request),
        directory_inode_(directory_inode),
        directory_(std::move(directory)),
        buffer_(std::make_unique_for_overwrite<char[]>(size)),
        size_(size) {}

  // Adds `entry` of `listing`; false when it does not fit.
  bool pack_entry(const DirectoryListing& listing, const DirectoryListing::Entry& entry);

  // Answers the request with the entries packed so far; when the kernel
  // cannot take them, the lookups counted for them are dropped again.
  void reply();

 private:
  // Whether the kernel holds `listed`, named `name`, by that name already.
  [[nodiscard]] bool held_already(const DirectoryListing::Entry& listed,
                                  std::string_view name) const;
  // The entry of `name` as a lookup finds it; none when the name went
  // meanwhile (the kernel then looks it up itself).
  std::optional<LookupResult> looked_up(std::string_view name);
  bool add(const char* name, const fuse_entry_param& entry, std::uint64_t cookie);

  FuseMount::Session& session_;
  fuse_req_t request_;
  fuse_ino_t directory_inode_;
  std::shared_ptr<Item> directory_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  // The inodes a lookup was counted for, one per entry packed.
  std::vector<fuse_ino_t> counted_;
};

}  // namespace qv_platform::fskit
