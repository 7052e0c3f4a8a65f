#pragma once
// The directory-entry packer of the FUSE driver: a listing's entries go
// into the kernel's readdir buffer as long as they fit.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuse_directory_listing.hpp"

namespace qv_platform::fskit {

// Packs entries into the kernel's buffer as long as they fit; an entry's
// offset is the cookie that resumes after it.
class FuseEntryPacker {
 public:
  FuseEntryPacker(fuse_req_t request, std::size_t size)
      : request_(request), buffer_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

  // Adds `entry` of `listing`; false when it does not fit.
  bool pack_entry(const DirectoryListing& listing, const DirectoryListing::Entry& entry);

  // Answers the request with the entries packed so far.
  void reply();

 private:
  fuse_req_t request_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace qv_platform::fskit
