// The host door's reading of Btrfs trees.

#include <linux/btrfs.h>
#include <sys/ioctl.h>

#include <cstring>
#include <limits>
#include <vector>

#include "host_call_results.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform {
namespace {

using host_call_results::failed;
using host_call_results::retrying;

// Room for the items of one search: many leaves' worth, and more than the
// largest item a tree holds.
constexpr std::size_t kSearchBufferBytes = std::size_t{256} << 10;

}  // namespace

HostResult<std::vector<BtrfsItem>> PosixHostCalls::btrfs_tree_search(int fd, BtrfsKey first,
                                                                     BtrfsKey last) {
  // The search arguments end in the buffer the items are written to; the
  // storage is 8-byte aligned, as the arguments are.
  std::vector<std::uint64_t> storage(
      (sizeof(btrfs_ioctl_search_args_v2) + kSearchBufferBytes) / sizeof(std::uint64_t) + 1);
  auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.data());
  args->key.tree_id = 0;  // the tree of the subvolume `fd` lies in
  args->key.min_objectid = first.objectid;
  args->key.min_type = first.type;
  args->key.min_offset = first.offset;
  args->key.max_objectid = last.objectid;
  args->key.max_type = last.type;
  args->key.max_offset = last.offset;
  args->key.min_transid = 0;
  args->key.max_transid = std::numeric_limits<std::uint64_t>::max();
  args->key.nr_items = std::numeric_limits<std::uint32_t>::max();
  args->buf_size = kSearchBufferBytes;
  if (retrying([&] { return ::ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args); }) != 0)
    return failed(HostCall::BtrfsTreeSearch, {});

  std::vector<BtrfsItem> items;
  items.reserve(args->key.nr_items);
  const char* at = reinterpret_cast<const char*>(args->buf);
  for (std::uint32_t index = 0; index < args->key.nr_items; ++index) {
    btrfs_ioctl_search_header header{};
    std::memcpy(&header, at, sizeof header);
    at += sizeof header;
    items.push_back({.key = {.objectid = header.objectid,
                             .type = static_cast<std::uint8_t>(header.type),
                             .offset = header.offset},
                     .data = std::string(at, header.len)});
    at += header.len;
  }
  return items;
}

}  // namespace qv_platform
