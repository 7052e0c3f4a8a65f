#pragma once
// The places a FUSE mount request names, checked for the requester and held
// where the request is authorized: the mount point and, for a HostFs
// backstore, its root. The manager, the supervisor and the configuration
// take only these; a host restarted later mounts on the mount point held
// here, whatever the requester's path leads to by then.
//
// Both are judged by the requester-path rule (see requester_paths.hpp)
// before either is created, so a refused one leaves nothing made: "refusing
// to create /srv/mnt for uid 501: /srv is owned by uid 0". A failure to make
// or hold the mount point is "failed to prepare FUSE mount point: {}".

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"
#include "qv_fs_snapshots_daemon/held_place.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

struct FuseMountPlaces {
  std::shared_ptr<const HeldPlace> mount_point;
  // The name the mount point's descriptor had when it was held, for the
  // runtime record; none once removed. Taken with the lookup: the
  // requester's file system answers it.
  std::optional<std::filesystem::path> mount_point_name;
  // The HostFs backstore's root; empty for other backstores.
  std::shared_ptr<const HeldDirectory> host_fs_root;
};

[[nodiscard]] std::expected<FuseMountPlaces, FuseError> hold_fuse_mount_places(
    const types::QuorvelFsFuseMountRequest& request, qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::fuse_manager
