/*
 * Translates between the records of libfuse's low-level interface and those of the volume. Replies
 * go out through the stat and entry conversions, which map the root item's identifier to the
 * kernel's fixed root inode; requests come in as attribute changes holding only what the kernel
 * marked as wanted. The functions share no state, and only the current-time case of a setattr
 * reads anything beyond its arguments.
 */
#include "fuse_conversions.hpp"

#include <fcntl.h>

#include <ctime>

#include "qv_platform/fskit/known_items.hpp"

namespace qv_platform::fskit::fuse_conversions {
namespace {

// The root item's own identifier; the kernel knows the root by its fixed
// inode instead.
constexpr std::uint64_t kRootItemIdentifier = 2;

struct timespec to_timespec(FsTime time) {
  return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)};
}

FsTime to_fs_time(const struct timespec& time) {
  return {time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec)};
}

FsTime now() {
  struct timespec time {};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return to_fs_time(time);
}

}  // namespace

// A code of zero or below becomes EIO as well: fuse_reply_err takes 0 to mean success, so passing
// it on would report a failed operation as done.
int posix_code_of(const FsError& error) {
  return error.is_posix() && error.code > 0 ? error.code : EIO;
}

mode_t type_bits(ItemType type) {
  switch (type) {
    case ItemType::directory:
      return S_IFDIR;
    case ItemType::symlink:
      return S_IFLNK;
    case ItemType::fifo:
      return S_IFIFO;
    case ItemType::char_device:
      return S_IFCHR;
    case ItemType::block_device:
      return S_IFBLK;
    case ItemType::socket:
      return S_IFSOCK;
    // An unknown type is shown as a regular file, so the kernel still gets a mode with a valid
    // type.
    case ItemType::file:
    case ItemType::unknown:
      return S_IFREG;
  }
  return S_IFREG;
}

fuse_ino_t inode_of(std::uint64_t file_id) {
  return file_id == kRootItemIdentifier ? KnownItems::kRootInode : file_id;
}

struct ::stat to_stat(const ItemAttributes& attributes, fuse_ino_t inode) {
  struct ::stat info {};
  info.st_ino = inode;
  info.st_mode = attributes.mode();
  // A type already present in the mode wins; the item's type fills in only when the mode holds
  // bare permissions, so 0644 on a directory becomes 040644.
  if ((info.st_mode & S_IFMT) == 0)
    info.st_mode |= type_bits(attributes.type());
  info.st_nlink = attributes.link_count();
  info.st_uid = attributes.uid();
  info.st_gid = attributes.gid();
  info.st_size = static_cast<off_t>(attributes.size());
  info.st_blksize = 4096;
  // st_blocks counts units of 512 bytes whatever st_blksize says, rounded up: 4096 allocated bytes
  // give 8 blocks, 4097 give 9.
  info.st_blocks = static_cast<blkcnt_t>((attributes.alloc_size() + 511) / 512);
  info.st_atim = to_timespec(attributes.access_time());
  info.st_mtim = to_timespec(attributes.modify_time());
  info.st_ctim = to_timespec(attributes.change_time());
  return info;
}

fuse_entry_param entry_of(const ItemAttributes& attributes, KeptFor kept) {
  fuse_entry_param entry{};
  entry.ino = inode_of(attributes.file_id());
  // The stat record takes the inode already mapped, so that the entry and its attributes agree on
  // the root's number too.
  entry.attr = to_stat(attributes, entry.ino);
  entry.attr_timeout = kept.attribute_seconds;
  entry.entry_timeout = kept.name_seconds;
  return entry;
}

// Only fields whose bit is in `to_set` are copied; the others of `wanted` carry no request, and
// setting them would change attributes nobody asked to change.
SetAttributesRequest to_request(const struct ::stat& wanted, int to_set) {
  SetAttributesRequest request;
  ItemAttributes& attributes = request.attributes;
  if ((to_set & FUSE_SET_ATTR_MODE) != 0)
    attributes.set_mode(wanted.st_mode);
  if ((to_set & FUSE_SET_ATTR_UID) != 0)
    attributes.set_uid(wanted.st_uid);
  if ((to_set & FUSE_SET_ATTR_GID) != 0)
    attributes.set_gid(wanted.st_gid);
  if ((to_set & FUSE_SET_ATTR_SIZE) != 0)
    attributes.set_size(static_cast<std::uint64_t>(wanted.st_size));
  // The NOW bit is tested first because it can come together with the plain ATIME bit; the time in
  // `wanted` is then ignored for the clock's. The modification time below works alike.
  if ((to_set & FUSE_SET_ATTR_ATIME_NOW) != 0)
    attributes.set_access_time(now());
  else if ((to_set & FUSE_SET_ATTR_ATIME) != 0)
    attributes.set_access_time(to_fs_time(wanted.st_atim));
  if ((to_set & FUSE_SET_ATTR_MTIME_NOW) != 0)
    attributes.set_modify_time(now());
  else if ((to_set & FUSE_SET_ATTR_MTIME) != 0)
    attributes.set_modify_time(to_fs_time(wanted.st_mtim));
  if ((to_set & FUSE_SET_ATTR_CTIME) != 0)
    attributes.set_change_time(to_fs_time(wanted.st_ctim));
  return request;
}

OpenModes modes_of(int flags) {
  // The access mode is a two-bit value, not a set of flags: O_RDONLY is 0, so it can't be tested
  // as a bit. O_RDWR differs from both constants compared and yields read and write.
  const int access = flags & O_ACCMODE;
  return {.read = access != O_WRONLY, .write = access != O_RDONLY};
}

ItemType item_type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return ItemType::directory;
    case S_IFIFO:
      return ItemType::fifo;
    case S_IFCHR:
      return ItemType::char_device;
    case S_IFBLK:
      return ItemType::block_device;
    case S_IFSOCK:
      return ItemType::socket;
    default:
      return ItemType::file;
  }
}

SetAttributesRequest mode_request(mode_t mode) {
  SetAttributesRequest request;
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  request.attributes.set_mode(mode & 07777);
  return request;
}

}  // namespace qv_platform::fskit::fuse_conversions
