#include "fuse_write_past_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fuse_conversions.hpp"
#include "fuse_request_support.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

bool caller_in_group(fuse_req_t request, ::gid_t group) {
  if (fuse_req_ctx(request)->gid == group)
    return true;
  std::vector<::gid_t> groups(32);
  int count = fuse_req_getgroups(request, static_cast<int>(groups.size()), groups.data());
  if (count > static_cast<int>(groups.size())) {
    groups.resize(static_cast<std::size_t>(count));
    count = fuse_req_getgroups(request, count, groups.data());
  }
  // Groups that cannot be read count as none: the bit then goes, the
  // cautious side for a file that hands out its group's identity.
  if (count <= 0)
    return false;
  groups.resize(std::min(groups.size(), static_cast<std::size_t>(count)));
  return std::ranges::find(groups, group) != groups.end();
}

// The mode an item of `attributes` keeps once the caller of `request` has
// written to it.
std::uint32_t mode_after_write(fuse_req_t request, const ItemAttributes& attributes) {
  const std::uint32_t mode = attributes.mode();
  // Root stands for a writer with CAP_FSETID, whom the kernel spares.
  if (attributes.type() != ItemType::file || fuse_req_ctx(request)->uid == 0)
    return mode;
  std::uint32_t kept = mode & ~static_cast<std::uint32_t>(S_ISUID);
  // The group's identity goes with a group-executable file, and with any
  // file the writer could not have made set-group-ID itself.
  if ((mode & S_ISGID) != 0 &&
      ((mode & S_IXGRP) != 0 || !caller_in_group(request, attributes.gid())))
    kept &= ~static_cast<std::uint32_t>(S_ISGID);
  return kept;
}

}  // namespace

bool writes_past_cache(int open_flags) {
  return (open_flags & O_ACCMODE) == O_WRONLY;
}

void write_after_setid_bits_dropped(
    FuseMount::Session& session, fuse_req_t request, fuse_ino_t inode,
    const std::shared_ptr<Item>& item, std::span<const std::uint8_t> contents,
    std::move_only_function<void(std::span<const std::uint8_t>)> write_bytes) {
  if (fuse_req_ctx(request)->uid == 0) {
    write_bytes(contents);
    return;
  }
  auto write = [write_bytes = std::move(write_bytes),
                copy = std::vector<std::uint8_t>(contents.begin(), contents.end())]() mutable {
    write_bytes(std::span<const std::uint8_t>(copy));
  };
  session.operations.get_attributes(
      {}, item,
      Reply<ItemAttributes>(
          "getAttributes", [&session, request, inode, item,
                            write = std::move(write)](FsResult<ItemAttributes> attributes) mutable {
            if (!attributes) {
              fuse_reply_err(request, fuse_conversions::posix_code_of(attributes.error()));
              return;
            }
            const std::uint32_t kept = mode_after_write(request, *attributes);
            if (kept == attributes->mode()) {
              write();
              return;
            }
            const RequestCaller caller(request);
            session.operations.set_attributes(
                fuse_conversions::mode_request(kept), item,
                Reply<ItemAttributes>(
                    "setAttributes", [&session, request, inode, write = std::move(write)](
                                         FsResult<ItemAttributes> changed) mutable {
                      if (!changed) {
                        fuse_reply_err(request, fuse_conversions::posix_code_of(changed.error()));
                        return;
                      }
                      // The kernel learns of the new mode from no reply of its own.
                      session.withdraw_attributes(inode);
                      write();
                    }));
          }));
}

}  // namespace qv_platform::fskit::fuse_requests
