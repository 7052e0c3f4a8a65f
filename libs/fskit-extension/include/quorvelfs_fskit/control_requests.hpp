#pragma once
// One control request carried to the engine: the SSZ request payload goes to
// the C interface's control server, which answers an SSZ response into a
// buffer of 4096 bytes. A listing of snapshots or branches grows without
// bound, and changes nothing when asked again: one that does not fit is
// asked again with twice the room, so it is answered at any size. The
// control file and the control attribute both use it; each leaves its own
// trail in the attribute debug log.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quorvelfs_fskit/core_calls.hpp"
#include "quorvelfs_fskit/debug_files.hpp"
#include "quorvelfs_fskit/kernel_cache_link.hpp"

namespace quorvelfs_fskit {

// What one call of the control server gave.
struct ControlCall {
  std::int32_t result = 0;
  std::uint64_t actual_length = 0;  // as the C interface reported it
  std::string response;             // the response, on success
};

class ControlRequests {
 public:
  // `branches_changed` runs after each request that may have added or
  // removed a branch, before the kernel is told.
  ControlRequests(CoreCalls& core, std::uint64_t core_handle, const DebugFiles& debug,
                  const KernelCacheLink& kernel_caches, std::function<void()> branches_changed)
      : core_(core),
        handle_(core_handle),
        debug_(debug),
        kernel_caches_(kernel_caches),
        branches_changed_(std::move(branches_changed)) {}

  // The call alone, with no log line. A request other than a listing that
  // the engine answered may have added or removed a branch: the volume and
  // the kernel are told before this returns.
  [[nodiscard]] ControlCall call(std::span<const std::uint8_t> payload) const;

  // The response to `payload` (executeControlRequest), or an empty one when
  // the C interface failed or answered nothing; either way with its lines in
  // the attribute debug log and the system log.
  [[nodiscard]] std::string execute(std::span<const std::uint8_t> payload) const;

  [[nodiscard]] std::uint64_t core_handle() const noexcept { return handle_; }

 private:
  CoreCalls& core_;
  const std::uint64_t handle_;
  const DebugFiles& debug_;
  const KernelCacheLink& kernel_caches_;
  std::function<void()> branches_changed_;
};

}  // namespace quorvelfs_fskit
