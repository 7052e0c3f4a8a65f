#pragma once
// Packs the entries of a READDIRPLUS: each name with the attributes and the
// item a lookup of it finds, so the kernel keeps the name as a lookup would
// have left it and asks no LOOKUP of its own. The kernel counts one lookup
// of every entry it takes (all but "." and ".."), and so does the session.

#include <cstdint>
#include <memory>
#include <vector>

#include "fuse_session.hpp"
#include "qv_platform/fskit/packers.hpp"

namespace qv_platform::fskit {

class FuseEntryPlusPacker final : public DirectoryEntryPacker {
 public:
  FuseEntryPlusPacker(FuseMount::Session& session, fuse_req_t request, fuse_ino_t directory_inode,
                      std::shared_ptr<Item> directory, std::size_t size)
      : session_(session),
        request_(request),
        directory_inode_(directory_inode),
        directory_(std::move(directory)),
        buffer_(size) {}

  bool pack_entry(const FileName& name, ItemType type, std::uint64_t item_id, std::uint64_t cookie,
                  const ItemAttributes* attributes) override;

  // Answers the request with the entries packed so far; when the kernel
  // cannot take them, the lookups counted for them are dropped again.
  void reply();

 private:
  // The entry of `name` as a lookup finds it; none when the name went
  // meanwhile (the kernel then looks it up itself).
  std::optional<LookupResult> looked_up(const FileName& name);
  bool add(const char* name, const fuse_entry_param& entry, std::uint64_t cookie);

  FuseMount::Session& session_;
  fuse_req_t request_;
  fuse_ino_t directory_inode_;
  std::shared_ptr<Item> directory_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  // The inodes a lookup was counted for, one per entry packed.
  std::vector<fuse_ino_t> counted_;
};

}  // namespace qv_platform::fskit
