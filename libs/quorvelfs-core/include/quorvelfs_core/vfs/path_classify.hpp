#pragma once
// How a host path relates to a branch's path policy, and the inode numbers of
// objects that exist only in the lower layer.

#include <cstdint>
#include <string_view>

namespace quorvelfs_core::vfs {

enum class PathClass : std::uint8_t {
  Workspace = 0,
  OverlayPath = 1,
  WritableCarveout = 2,
  Outside = 3,
  Blacklisted = 4,
};

// SipHash-1-3 (keys zero) of the path's length (u64 little-endian) and
// bytes, XORed with `mix` and with `salt` rotated by 32 bits. Stable across
// runs and processes.
[[nodiscard]] std::uint64_t generate_inode(std::uint64_t salt, std::string_view path,
                                           std::uint64_t mix);

// Per-thread switch for hosts whose threads pass volume paths only; while it
// is set every host-path rule is skipped on that thread. Nothing in this
// engine sets it.
class ServesVfsPathsScope {
 public:
  ServesVfsPathsScope();
  ~ServesVfsPathsScope();
  ServesVfsPathsScope(const ServesVfsPathsScope&) = delete;
  ServesVfsPathsScope& operator=(const ServesVfsPathsScope&) = delete;

  [[nodiscard]] static bool active();

 private:
  bool previous_;
};

}  // namespace quorvelfs_core::vfs
