#pragma once
// The packed attribute record the C interface hands the volume, and the
// identifiers of the objects the volume shows besides the engine's nodes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_ffi {

// The caller's buffer holds at least this much; the record fills the first
// kQfAttributesWritten bytes and leaves the others as they were.
inline constexpr std::size_t kQfAttributesSize = 60;
inline constexpr std::size_t kQfAttributesWritten = 57;

// The engine's attributes as the packed record: size u64 @0, kind u8 @8,
// mode u32 @9, uid @13, gid @17, nlink @21, access, modification, change and
// creation seconds i64 @25, @33, @41, @49, all little-endian. The mode
// carries the directory, link or regular type bits, the nine permission
// bits and the set-user-id, set-group-id and sticky bits; special files are
// told apart by the kind byte alone.
void write_attrs_to_buffer(const quorvelfs_core::Attributes& attributes,
                           std::span<std::uint8_t, kQfAttributesWritten> record);

// The record's kind byte of `attributes`: 0 file, 1 directory, 2 symbolic
// link, 3 FIFO, 4 character device, 5 block device, 6 socket.
[[nodiscard]] std::uint8_t kind_byte(const quorvelfs_core::Attributes& attributes);

// The answer of a call that fills a caller's record buffer of
// `buffer_size` bytes: the engine's failure code, 22 for a buffer too small
// for the record, else 0 with the record written.
[[nodiscard]] std::int32_t answer_attributes(
    const quorvelfs_core::FsResult<quorvelfs_core::Attributes>& attributes, std::uint8_t* buffer,
    std::uint64_t buffer_size);

// The attributes of the "branches" directory and of every branch
// directory: a 0755 directory of root's, two links, every time `now`.
[[nodiscard]] quorvelfs_core::Attributes synthetic_directory_attributes(std::uint64_t now);

// Identifiers of the synthetic directories. A branch directory's id holds
// the low 24 bits of the branch id, so two branches may share one.
inline constexpr std::uint64_t kBranchesDirectoryId = 0xC5B0A00000;
// The parent the "branches" directory reports: the root as the volume knows
// it (its item id 2), not the engine's root node.
inline constexpr std::uint64_t kBranchesDirectoryParentId = 2;
[[nodiscard]] constexpr std::uint64_t branch_directory_id(quorvelfs_core::BranchId branch) {
  return 0xC5B0000000 + (branch.value & 0xFFFFFF);
}

// The id of an object the read-only lower layer provided: formed from the
// branch and its origin (vfs::lower_origin, as Node::stable_ino keeps it once
// the object is copied up), with bit 63 set to keep it apart from node ids.
// It is the same before the copy-up and after it, under every name linked to
// the object since, so the kernel keeps one inode of it. The branch changes
// only the high half, so the low half is the host's inode number in every
// branch.
[[nodiscard]] std::uint64_t lower_origin_id(quorvelfs_core::BranchId branch, std::uint64_t origin);
// The same for an object only the lower layer provides, at `path`, whose
// host inode number is `lower_inode`.
[[nodiscard]] std::uint64_t lower_only_id(quorvelfs_core::BranchId branch, std::string_view path,
                                          std::optional<std::uint64_t> lower_inode = std::nullopt);
// The id of the upper node `node`: a copy of a lower object keeps the id of
// its origin (`stable_ino`, the node's Node::stable_ino), any other node its
// own number.
[[nodiscard]] std::uint64_t upper_object_id(quorvelfs_core::BranchId lower_only_branch,
                                            std::optional<std::uint64_t> stable_ino,
                                            std::uint64_t node);

}  // namespace quorvelfs_ffi
