#include "quorvelfs_ffi/attribute_record.hpp"

#include <sys/stat.h>

#include <bit>

#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_ffi/result_codes.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::Attributes;
using quorvelfs_core::Special;

template <class Value>
void put_le(std::span<std::uint8_t, kQfAttributesWritten> record, std::size_t offset, Value value) {
  auto bits = static_cast<std::make_unsigned_t<Value>>(value);
  for (std::size_t i = 0; i < sizeof(Value); ++i, bits >>= 8)
    record[offset + i] = static_cast<std::uint8_t>(bits & 0xFF);
}

std::uint32_t mode_bits(const Attributes& attributes) {
  std::uint32_t mode = attributes.is_dir ? S_IFDIR : attributes.is_symlink ? S_IFLNK : S_IFREG;
  // Flags in the order owner read .. other execute, bits 0o400 .. 0o001.
  for (std::size_t i = 0; i < attributes.permissions.size(); ++i) {
    if (attributes.permissions[i])
      mode |= 0400u >> i;
  }
  // The set-id and sticky bits go along: the kernel that checks a caller's
  // access reads them here (a sticky directory, a set-group-id directory
  // whose new entries take its group), and a mode a caller set must read
  // back as set.
  return mode | (attributes.mode & (S_ISUID | S_ISGID | S_ISVTX));
}

}  // namespace

std::uint8_t kind_byte(const Attributes& attributes) {
  if (attributes.is_symlink)
    return 2;
  if (attributes.is_dir)
    return 1;
  if (!attributes.special)
    return 0;
  switch (attributes.special->kind) {
    case Special::Kind::Fifo:
      return 3;
    case Special::Kind::Char:
      return 4;
    case Special::Kind::Block:
      return 5;
    case Special::Kind::Socket:
      return 6;
  }
  return 0;
}

void write_attrs_to_buffer(const Attributes& attributes,
                           std::span<std::uint8_t, kQfAttributesWritten> record) {
  put_le(record, 0, attributes.size);
  record[8] = kind_byte(attributes);
  put_le(record, 9, mode_bits(attributes));
  put_le(record, 13, attributes.uid);
  put_le(record, 17, attributes.gid);
  put_le(record, 21, attributes.nlink);
  for (std::size_t i = 0; i < attributes.times.size(); ++i)
    put_le(record, 25 + 8 * i, attributes.times[i].seconds);
}

std::int32_t answer_attributes(const quorvelfs_core::FsResult<Attributes>& attributes,
                               std::uint8_t* buffer, std::uint64_t buffer_size) {
  if (!attributes)
    return fs_error_to_qf_result(attributes.error());
  if (buffer_size < kQfAttributesSize)
    return kQfInvalid;
  write_attrs_to_buffer(
      *attributes, std::span<std::uint8_t, kQfAttributesWritten>(buffer, kQfAttributesWritten));
  return kQfSuccess;
}

Attributes synthetic_directory_attributes(std::uint64_t now) {
  Attributes attributes;
  attributes.size = 4096;
  attributes.is_dir = true;
  attributes.set_mode(S_IFDIR | 0755);
  attributes.nlink = 2;
  for (auto& time : attributes.times)
    time = {.seconds = static_cast<std::int64_t>(now), .nanoseconds = 0};
  return attributes;
}

std::uint64_t lower_origin_id(quorvelfs_core::BranchId branch, std::uint64_t origin) {
  // The branch goes into the high half only: the low half is the host's
  // inode number, which must read the same in every branch.
  const std::uint64_t folded = (branch.value ^ (branch.value >> 32)) & 0xFFFF'FFFF;
  return (origin ^ (folded << 32)) | (std::uint64_t{1} << 63);
}

std::uint64_t lower_only_id(quorvelfs_core::BranchId branch, std::string_view path,
                            std::optional<std::uint64_t> lower_inode) {
  return lower_origin_id(branch, quorvelfs_core::vfs::lower_origin(path, lower_inode));
}

std::uint64_t upper_object_id(quorvelfs_core::BranchId lower_only_branch,
                              std::optional<std::uint64_t> stable_ino, std::uint64_t node) {
  return stable_ino ? lower_origin_id(lower_only_branch, *stable_ino) : node;
}

}  // namespace quorvelfs_ffi
