#pragma once
// The directory-entry packer of the FUSE driver: a listing's entries go
// into the kernel's readdir buffer as long as they fit.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv_platform/fskit/packers.hpp"

namespace qv_platform::fskit {

// Packs entries into the kernel's buffer as long as they fit; an entry's
// offset is the cookie that resumes after it.
class FuseEntryPacker final : public DirectoryEntryPacker {
 public:
  FuseEntryPacker(fuse_req_t request, std::size_t size) : request_(request), buffer_(size) {}

  bool pack_entry(const FileName& name, ItemType type, std::uint64_t item_id, std::uint64_t cookie,
                  const ItemAttributes* attributes) override;

  // Answers the request with the entries packed so far.
  void reply();

 private:
  fuse_req_t request_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace qv_platform::fskit
