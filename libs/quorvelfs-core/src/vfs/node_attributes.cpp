/*
 * Converts clock readings and file times counted in ticks since 1601 into the seconds and
 * nanoseconds a node keeps, and stamps them on nodes. It also gathers a node's fields into the
 * attributes that callers see. Path hashing stands apart from both: it gives a lower object an
 * origin number from its path and, when known, its inode.
 */
#include "quorvelfs_core/vfs/node_attributes.hpp"

#include <algorithm>
#include <bit>
#include <chrono>

#include "quorvelfs_core/siphash.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The Unix epoch in 100-nanosecond ticks since 1601-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

void stamp(Node& node, TimeIndex slot, const Timespec& now) {
  node.times[slot] = now.seconds;
  node.nsecs[slot] = now.nanoseconds;
}

}  // namespace

std::uint64_t current_timestamp() {
  return static_cast<std::uint64_t>(current_time_components().seconds);
}

Timespec current_time_components() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The remainder of a negative count would be negative too and wrap in the unsigned nanoseconds.
  if (nanos < 0)
    return {};
  return Timespec{static_cast<std::int64_t>(nanos / 1000000000),
                  static_cast<std::uint32_t>(nanos % 1000000000)};
}

std::optional<NodeTimes> file_times_of(const ObjectMetadata& info) {
  // Slots in node order: access, modification, status change, birth.
  const std::array<std::uint64_t, 4> ticks = {info.last_access_time, info.last_write_time,
                                              info.change_time, info.creation_time};
  NodeTimes result;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    // One time before 1970 drops all four, so the caller gets a full set or none.
    if (ticks[i] < kUnixEpochTicks)
      return std::nullopt;
    const std::uint64_t since_epoch = ticks[i] - kUnixEpochTicks;
    // With 10000005 ticks since the epoch this gives 1 second, and the 5 ticks left over become
    // 500 nanoseconds.
    result.times[i] = static_cast<std::int64_t>(since_epoch / kTicksPerSecond);
    result.nsecs[i] = static_cast<std::uint32_t>((since_epoch % kTicksPerSecond) * 100);
  }
  return result;
}

void stamp_modified(Node& node, const Timespec& now) {
  stamp(node, kModifyTime, now);
  stamp(node, kChangeTime, now);
}

void stamp_changed(Node& node, const Timespec& now) {
  stamp(node, kChangeTime, now);
}

Attributes attributes_of(const Node& node) {
  Attributes attributes;
  attributes.special = node.special;
  if (const Node::File* file = node.file()) {
    const auto main = file->streams.find("");
    // Only this one stream counts towards the size; a file without it reports 0.
    attributes.size = main == file->streams.end() ? 0 : main->second.size;
  } else if (const Node::Link* link = node.link()) {
    attributes.size = link->target.size();
  }
  for (std::size_t i = 0; i < attributes.times.size(); ++i)
    attributes.times[i] = Timespec{node.times[i], node.nsecs[i]};
  attributes.uid = node.uid;
  attributes.gid = node.gid;
  attributes.nlink = node.nlink;
  attributes.is_dir = node.is_dir();
  attributes.is_symlink = node.is_link();
  attributes.set_mode(node.mode);
  return attributes;
}

std::uint64_t path_hash(std::string_view path) {
  SipHasher13 hasher;
  std::uint64_t accumulator = 0;
  std::size_t start = 0;
  for (std::size_t index = 0; start <= path.size(); ++index) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    // "/a//b/./" hashes like "a/b", but a leading "." counts, so "./a" and "a" differ.
    if (component.empty() || (component == "." && index > 0))
      continue;
    hasher.write(component);
    // Mixing in the lengths tells "ab/c" from "a/bc", whose bytes run together the same.
    accumulator = std::rotr(accumulator + component.size(), 2);
  }
  hasher.write_u64_le(accumulator);
  return hasher.finish();
}

std::uint64_t lower_origin(std::string_view path, std::optional<std::uint64_t> lower_inode) {
  constexpr std::uint64_t kLowHalf = 0xFFFF'FFFF;
  const std::uint64_t hash = path_hash(path);
  if (!lower_inode)
    return hash;
  // Hash 0x1111222233334444 with inode 5 gives 0x1111222200000005.
  return (hash & ~kLowHalf) | (*lower_inode & kLowHalf);
}

}  // namespace quorvelfs_core::vfs
