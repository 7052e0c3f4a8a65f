#pragma once
// The task that keeps one FUSE mount's host alive: it starts
// `quorvelfs-fuse-host` on the mount point held when the request was
// authorized (its /proc/{pid}/fd/{n} path, so that the mount lands on the
// directory checked even if the requester renames it or puts a link in its
// place), reports it Running once the host's own mount is on that directory
// and its control file ".quorvelfs/control" opens there, restarts it on the
// same held directory with a pause doubling from 1 s to 30 s (reset by
// readiness) when it fails or exits (a directory removed meanwhile ends the
// task: "failed to prepare FUSE mount point: {shown} was removed"), and,
// once cancelled, stops the host's process group, unmounts the host's
// mount from the held directory, clears the pid and mount point records and
// ends in Unmounted (or Failed with the error that ended it).

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_fs_snapshots_daemon/fs_host_config.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_timing.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/held_place.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

// The environment variable from which the host reads its log filter.
inline constexpr std::string_view kHostLogFilterVariable = "QUORVELFS_LOG";

// The host program: QUORVELFS_FUSE_HOST_BIN when set and UTF-8 (even
// empty), else "quorvelfs-fuse-host".
[[nodiscard]] std::string resolve_fuse_host_binary();

// The host's argument list after the program: "--config" and the
// configuration path, "--allow-other", "--allow-root", "--auto-unmount",
// "--writeback-cache" for the flags set, "--overlay-materialization" and
// "lazy" or "eager", then the held mount point's /proc path.
[[nodiscard]] std::vector<std::string> fuse_host_arguments(
    const types::QuorvelFsFuseMountRequest& request, const std::filesystem::path& config_path,
    const HeldDirectory& mount_point);

// What one supervisor task works with; everything shared is shared with the
// mount's record in the manager.
struct FuseSupervisorContext {
  types::QuorvelFsFuseMountRequest request;
  // Held for as long as a host may be started on it.
  std::shared_ptr<const HeldPlace> mount_point;
  std::shared_ptr<const FuseRuntimePaths> paths;
  std::shared_ptr<const types::FsHostConfig> config;
  // The HostFs backstore the configuration names by /proc path, held for
  // as long as a host may read it; empty for other backstores.
  std::shared_ptr<const HeldDirectory> backstore_root;
  std::shared_ptr<FuseSupervisorState> status;
  server::ShutdownToken cancel;
  std::string host_log_level;
  FuseTiming timing;
  std::shared_ptr<qv_platform::HostCalls> host;
  // Where the mount point is looked at again (whether the host's mount is
  // on it, the mount to detach): its parent's file system may be the
  // requester's to answer, so only the requester's own lane may wait.
  server::RequesterLane lane;
};

[[nodiscard]] asio::awaitable<void> supervisor_loop(FuseSupervisorContext context);

}  // namespace qv_fs_snapshots_daemon::fuse_manager
