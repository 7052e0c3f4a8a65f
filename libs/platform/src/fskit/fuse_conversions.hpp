#pragma once
// How the FUSE driver translates between the kernel's records and the
// volume's: error codes, attributes and stat records, attribute changes,
// open flags and the item types of modes.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>

#include <cstdint>

#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/item_attributes.hpp"
#include "qv_platform/fskit/volume.hpp"

namespace qv_platform::fskit::fuse_conversions {

// The errno the kernel gets for `error`; EIO for one that is not POSIX.
[[nodiscard]] int posix_code_of(const FsError& error);

// The file-type bits of an item type, for a mode that carries none.
[[nodiscard]] mode_t type_bits(ItemType type);

// How long the kernel may keep attributes and names without asking again.
// Every change made through the kernel it sees itself; what control requests
// change behind its back it is told of (KernelCaches); and an item answers by
// any name it has left once one goes, so a name the kernel kept still reaches
// its file. An hour keeps a working tree's names and attributes in the
// kernel between commands: at one second, every `git status` of a
// 20,000-file tree asked for each of them again, three times slower.
inline constexpr double kCacheSeconds = 3600.0;

// The inode the kernel knows an item by: its file identifier, except the
// root item, which the kernel knows by its fixed inode.
[[nodiscard]] fuse_ino_t inode_of(std::uint64_t file_id);

[[nodiscard]] struct ::stat to_stat(const ItemAttributes& attributes, fuse_ino_t inode);

// How long the kernel keeps a name and the attributes of the item it names:
// kCacheSeconds, or no time at all for what another path of the volume
// shows too (VolumeUncachedItems).
struct KeptFor {
  double name_seconds = kCacheSeconds;
  double attribute_seconds = kCacheSeconds;
};

// The entry the kernel keeps for an item with `attributes`: its inode,
// its attributes and how long both hold.
[[nodiscard]] fuse_entry_param entry_of(const ItemAttributes& attributes, KeptFor kept = {});

// The changes a setattr request asks for (`to_set` holds FUSE_SET_ATTR_*).
[[nodiscard]] SetAttributesRequest to_request(const struct ::stat& wanted, int to_set);

// The access an open's flags ask for.
[[nodiscard]] OpenModes modes_of(int flags);

[[nodiscard]] ItemType item_type_of_mode(mode_t mode);

// A request that sets the permission bits of `mode` only.
[[nodiscard]] SetAttributesRequest mode_request(mode_t mode);

}  // namespace qv_platform::fskit::fuse_conversions
