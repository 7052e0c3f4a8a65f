#include "fuse_entry_packer.hpp"

#include <sys/stat.h>

#include <string>

#include "fuse_conversions.hpp"

namespace qv_platform::fskit {

bool FuseEntryPacker::pack_entry(const FileName& name, ItemType type, std::uint64_t item_id,
                                 std::uint64_t cookie, const ItemAttributes*) {
  struct ::stat info {};
  info.st_ino = fuse_conversions::inode_of(item_id);
  info.st_mode = fuse_conversions::type_bits(type);
  const std::string terminated(name.data());
  const std::size_t needed =
      fuse_add_direntry(request_, buffer_.data() + used_, buffer_.size() - used_,
                        terminated.c_str(), &info, static_cast<off_t>(cookie));
  if (needed > buffer_.size() - used_)
    return false;
  used_ += needed;
  return true;
}

void FuseEntryPacker::reply() {
  fuse_reply_buf(request_, buffer_.data(), used_);
}

}  // namespace qv_platform::fskit
