#pragma once
// Opens for writing only go past the kernel's page cache. Through the cache
// each write first asks the volume for the file's capabilities (to take
// them off), and a write that starts inside a page the cache holds only part
// of is cut into two requests; an untar pays both for nearly every file.
// Past the cache a write is one request, as large as the caller wrote it.
// The rest of the kernel sees no difference: no one can map a file through
// an open that cannot read it, and before such a write the kernel drops
// what other opens cached of the bytes it replaces.
//
// One thing the cache did is left to the host: taking the set-user-ID and
// set-group-ID bits off a file another user writes. The host does it for
// every write, by the kernel's current rule, before the write reaches the
// volume: the kernel's FUSE client, on the way into its cache, keeps the
// set-group-ID bit of a file that is not group-executable even for a
// writer outside the file's group, which the rule takes off. The file
// capabilities a program carries the volume takes off itself, at every
// write, truncation and change of owner, whichever way the write came.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "fuse_session.hpp"

namespace qv_platform::fskit::fuse_requests {

// Whether an open with `open_flags` goes past the page cache.
[[nodiscard]] bool writes_past_cache(int open_flags);

// Runs `write` of `contents` once the set-id bits a write by the caller of
// `request` takes off `item` are off; when they cannot be taken off,
// answers the error and does not write. A write by root runs at once; any
// other keeps a copy of the bytes, since the loop reads its next request
// into the buffer that holds them while the volume may still be answering.
void write_after_setid_bits_dropped(
    FuseMount::Session& session, fuse_req_t request, fuse_ino_t inode,
    const std::shared_ptr<Item>& item, std::span<const std::uint8_t> contents,
    std::move_only_function<void(std::span<const std::uint8_t>)> write);

}  // namespace qv_platform::fskit::fuse_requests
