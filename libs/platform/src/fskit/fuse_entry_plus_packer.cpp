#include "fuse_entry_plus_packer.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuse_conversions.hpp"

namespace qv_platform::fskit {

using fuse_conversions::entry_of;

bool FuseEntryPlusPacker::pack_entry(const FileName& name, ItemType type, std::uint64_t item_id,
                                     std::uint64_t cookie, const ItemAttributes*) {
  const std::string terminated(name.data());
  const std::string_view text = terminated;
  std::optional<LookupResult> found;
  if (text != "." && text != "..")
    found = looked_up(name);
  if (!found || !found->attributes) {
    // Only the name and its kind: the kernel links nothing for it.
    fuse_entry_param bare{};
    bare.attr.st_ino = fuse_conversions::inode_of(item_id);
    bare.attr.st_mode = fuse_conversions::type_bits(type);
    return add(terminated.c_str(), bare, cookie);
  }
  // The entries of a directory the kernel keeps nothing of are kept for no
  // time, as a lookup of each would have left them.
  const bool names_kept = session_.keeps(*directory_);
  const fuse_entry_param entry = entry_of(
      *found->attributes,
      {.name_seconds = names_kept ? fuse_conversions::kCacheSeconds : 0.0,
       .attribute_seconds = session_.keeps(*found->item) ? fuse_conversions::kCacheSeconds : 0.0});
  if (!add(terminated.c_str(), entry, cookie))
    return false;
  if (names_kept)
    session_.known.remember(entry.ino, found->item, {directory_inode_, terminated});
  else
    session_.known.remember_unnamed(entry.ino, found->item);
  counted_.push_back(entry.ino);
  return true;
}

std::optional<LookupResult> FuseEntryPlusPacker::looked_up(const FileName& name) {
  std::optional<LookupResult> found;
  session_.operations.lookup_item(name, directory_,
                                  Reply<LookupResult>("lookupItem", [&found](auto result) {
                                    if (result)
                                      found = std::move(*result);
                                  }));
  if (!found || found->attributes)
    return found;
  session_.operations.get_attributes({}, found->item,
                                     Reply<ItemAttributes>("getAttributes", [&found](auto result) {
                                       if (result)
                                         found->attributes = std::move(*result);
                                     }));
  return found;
}

bool FuseEntryPlusPacker::add(const char* name, const fuse_entry_param& entry,
                              std::uint64_t cookie) {
  const std::size_t room = buffer_.size() - used_;
  const std::size_t needed = fuse_add_direntry_plus(request_, buffer_.data() + used_, room, name,
                                                    &entry, static_cast<off_t>(cookie));
  if (needed > room)
    return false;
  used_ += needed;
  return true;
}

void FuseEntryPlusPacker::reply() {
  if (fuse_reply_buf(request_, buffer_.data(), used_) == 0)
    return;
  for (const fuse_ino_t inode : counted_)
    (void)session_.known.forget(inode, 1);
}

}  // namespace qv_platform::fskit
