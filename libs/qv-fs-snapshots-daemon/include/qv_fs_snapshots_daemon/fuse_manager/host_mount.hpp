#pragma once
// The FUSE mount a host of this daemon made on the mount point the daemon
// checked and holds. The host is handed that directory itself (its
// /proc/{pid}/fd/{n} path), so the kernel mounts on it wherever its name has
// gone since; the daemon then finds that mount, probes it and unmounts it
// through descriptors alone, never through the requester's path, which the
// requester may have turned into a link to somewhere else by then.
//
//   auto found = HostMount::find(host, mount_point);   // a HeldDirectory
//   if (found && *found) (*found)->detach(host);        // exactly that mount
//
// A mount counts as the host's when it is a FUSE mount made by this daemon's
// user (the "user_id" the kernel records) whose parent is the mount the held
// directory lies on and whose mount point is that directory. A FUSE mount
// another user made there with fusermount is never probed or unmounted.

#include <cstdint>
#include <expected>
#include <optional>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

class HostMount {
 public:
  // The host's mount on `mount_point` now, or nothing when there is none.
  // Fails when the mount table cannot be read, or when the directory was
  // renamed while it was being looked at (a later look may find it).
  [[nodiscard]] static std::expected<std::optional<HostMount>, qv_base::ErrorChain> find(
      qv_platform::HostCalls& host, const HeldDirectory& mount_point);

  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
  // An O_PATH descriptor of the mount's root.
  [[nodiscard]] const qv_base::UniqueFd& root() const noexcept { return root_; }

  // Detaches this mount, and whatever is mounted below it, from every path.
  [[nodiscard]] qv_platform::HostResult<void> detach(qv_platform::HostCalls& host) const;

 private:
  HostMount(std::uint64_t id, qv_base::UniqueFd root) : id_(id), root_(std::move(root)) {}

  std::uint64_t id_;
  qv_base::UniqueFd root_;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
