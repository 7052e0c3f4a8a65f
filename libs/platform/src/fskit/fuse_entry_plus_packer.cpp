#include "fuse_entry_plus_packer.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuse_conversions.hpp"

namespace qv_platform::fskit {

using fuse_conversions::entry_of;

bool FuseEntryPlusPacker::pack_entry(const DirectoryListing& listing,
                                     const DirectoryListing::Entry& listed) {
  const std::string_view name = listing.name_of(listed);
  const char* const terminated = listing.c_name_of(listed);
  const std::uint64_t cookie = listed.offset;
  // A name the kernel holds already, by the item the listing gives it,
  // goes as the name alone: the kernel keeps what it holds of it as it is,
  // and a lookup of it here would repeat one the volume answered before (a
  // tree walk after `git status` had looked up every file looked each one
  // up again, on the path the walk waits on).
  std::optional<LookupResult> found;
  if (name != "." && name != ".." && !held_already(listed, name))
    found = looked_up(name);
  if (!found || !found->attributes) {
    // Only the name and its kind: the kernel links nothing for it.
    fuse_entry_param bare{};
    bare.attr.st_ino = fuse_conversions::inode_of(listed.item_id);
    bare.attr.st_mode = fuse_conversions::type_bits(DirectoryListing::type_of(listed));
    return add(terminated, bare, cookie);
  }
  // The entries of a directory the kernel keeps nothing of are kept for no
  // time, as a lookup of each would have left them.
  const bool names_kept = session_.keeps(*directory_);
  const fuse_entry_param entry = entry_of(
      *found->attributes,
      {.name_seconds = names_kept ? fuse_conversions::kCacheSeconds : 0.0,
       .attribute_seconds = session_.keeps(*found->item) ? fuse_conversions::kCacheSeconds : 0.0});
  if (!add(terminated, entry, cookie))
    return false;
  if (names_kept)
    session_.known.remember(entry.ino, found->item, {directory_inode_, std::string(name)});
  else
    session_.known.remember_unnamed(entry.ino, found->item);
  counted_.push_back(entry.ino);
  return true;
}

bool FuseEntryPlusPacker::held_already(const DirectoryListing::Entry& listed,
                                       std::string_view name) const {
  return listed.item_id != 0 &&
         session_.known.holds(fuse_conversions::inode_of(listed.item_id), directory_inode_, name);
}

std::optional<LookupResult> FuseEntryPlusPacker::looked_up(std::string_view name) {
  std::optional<LookupResult> found;
  session_.operations.lookup_item(FileName(std::string(name)), directory_,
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
  const std::size_t room = size_ - used_;
  const std::size_t needed = fuse_add_direntry_plus(request_, buffer_.get() + used_, room, name,
                                                    &entry, static_cast<off_t>(cookie));
  if (needed > room)
    return false;
  used_ += needed;
  return true;
}

void FuseEntryPlusPacker::reply() {
  if (fuse_reply_buf(request_, buffer_.get(), used_) == 0)
    return;
  for (const fuse_ino_t inode : counted_)
    (void)session_.known.forget(inode, 1);
}

}  // namespace qv_platform::fskit
