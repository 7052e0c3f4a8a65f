/*
 * Builds a readdir answer entry by entry, each with just its name, inode, kind and resume offset,
 * and sends only the bytes filled.
 */
#include "fuse_entry_packer.hpp"

#include <sys/stat.h>

#include "fuse_conversions.hpp"

namespace qv_platform::fskit {

bool FuseEntryPacker::pack_entry(const DirectoryListing& listing,
                                 const DirectoryListing::Entry& entry) {
  struct ::stat info {};
  info.st_ino = fuse_conversions::inode_of(entry.item_id);
  info.st_mode = fuse_conversions::type_bits(DirectoryListing::type_of(entry));
  const std::size_t room = size_ - used_;
  const std::size_t needed =
      fuse_add_direntry(request_, buffer_.get() + used_, room, listing.c_name_of(entry), &info,
                        static_cast<off_t>(entry.offset));
  // libfuse returns the size needed even when it wrote nothing, so `used_` still ends at the last
  // whole entry.
  if (needed > room)
    return false;
  used_ += needed;
  return true;
}

void FuseEntryPacker::reply() {
  fuse_reply_buf(request_, buffer_.get(), used_);
}

}  // namespace qv_platform::fskit
