#pragma once
// Times, file types and attribute records of nodes.

#include <array>
#include <cstdint>
#include <optional>

#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core::vfs {

// The four times of a node (TimeIndex order) with their nanoseconds.
struct NodeTimes {
  std::array<std::int64_t, 4> times{};
  std::array<std::uint32_t, 4> nsecs{};
};

// Seconds since the epoch (0 before it), and with nanoseconds.
[[nodiscard]] std::uint64_t current_timestamp();
[[nodiscard]] Timespec current_time_components();
// A host object's four 1601-based tick counts as node times, or none when
// any of them lies before 1970.
[[nodiscard]] std::optional<NodeTimes> file_times_of(const ObjectMetadata& info);

// Sets the modification and change times (or only the change time) to now.
void stamp_modified(Node& node, const Timespec& now);
void stamp_changed(Node& node, const Timespec& now);

// The file-type field of a mode (bits 12 to 15), as mknod receives it.
enum class FileType : std::uint8_t {
  Unspecified = 0,
  Fifo = 1,
  CharDevice = 2,
  Directory = 4,
  BlockDevice = 6,
  Regular = 8,
  Symlink = 10,
  Socket = 12,
};
[[nodiscard]] constexpr FileType file_type_of(std::uint32_t mode) {
  return static_cast<FileType>((mode >> 12) & 0xF);
}

// The attribute record of an upper node.
[[nodiscard]] Attributes attributes_of(const Node& node);

// The stable inode number of a path: SipHash-1-3 (zero keys) over its
// names, so "/a//b", "/a/./b" and "/a/b" share one value.
[[nodiscard]] std::uint64_t path_hash(std::string_view path);

// The origin an object the lower layer provided keeps as its identity
// (Node::stable_ino once copied up): the host's inode number in the low 32
// bits, which is what tools that remember inode numbers compare (git's
// index keeps those bits), and the path's hash above them, so that two
// lower objects share it only if both halves meet. Without a host inode
// number, the path's hash alone.
[[nodiscard]] std::uint64_t lower_origin(std::string_view path,
                                         std::optional<std::uint64_t> lower_inode);

}  // namespace quorvelfs_core::vfs
