#pragma once
// One FUSE mount as the manager holds it: the request it was made for (with
// its readiness limit filled in), the shared runtime paths and status, the
// cancellation token of its supervisor task and the handle on that task.
// A mount whose token has been cancelled is being torn down and is never
// reused.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/fs_host_config.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_mount_places.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_timing.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/owned_supervisor.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

class ManagedFuseMount {
 public:
  // Creates the status (Starting) and the token and spawns the supervisor
  // task on `executor`, which starts every host on `places.mount_point` and
  // keeps `places.host_fs_root` (the held directory `config` names, if any)
  // open while it runs; `lane` is the requester's, where the task looks at
  // the mount point again.
  [[nodiscard]] static std::shared_ptr<ManagedFuseMount> start(
      const asio::any_io_executor& executor, types::QuorvelFsFuseMountRequest request,
      FuseMountPlaces places, std::shared_ptr<const FuseRuntimePaths> paths,
      std::shared_ptr<const types::FsHostConfig> config, std::string host_log_level,
      FuseTiming timing, std::shared_ptr<qv_platform::HostCalls> host, server::RequesterLane lane);

  [[nodiscard]] const types::QuorvelFsFuseMountRequest& request() const noexcept {
    return request_;
  }
  // The mount point as text, invalid UTF-8 replaced.
  [[nodiscard]] std::string mount_point_string() const;
  [[nodiscard]] types::QuorvelFsFuseStatusData snapshot() const;

  // Polls the status until Running (its status), Failed (Runtime with the
  // last error) or `timeout` (Timeout). The first check is immediate.
  [[nodiscard]] asio::awaitable<std::expected<types::QuorvelFsFuseStatusData, FuseError>>
  wait_until_ready(std::chrono::milliseconds timeout) const;

  [[nodiscard]] bool is_cancelled() const noexcept { return cancel_.is_cancelled(); }
  // Tells the supervisor to stop the host, unmount and end.
  void cancel() { cancel_.cancel(); }
  [[nodiscard]] const supervisor_process::OwnedSupervisor& supervisor() const noexcept {
    return supervisor_;
  }

 private:
  ManagedFuseMount(types::QuorvelFsFuseMountRequest request,
                   std::shared_ptr<const FuseRuntimePaths> paths,
                   std::shared_ptr<FuseSupervisorState> status, server::ShutdownToken cancel,
                   supervisor_process::OwnedSupervisor supervisor, FuseTiming timing)
      : request_(std::move(request)),
        paths_(std::move(paths)),
        status_(std::move(status)),
        cancel_(std::move(cancel)),
        supervisor_(std::move(supervisor)),
        timing_(timing) {}

  types::QuorvelFsFuseMountRequest request_;
  std::shared_ptr<const FuseRuntimePaths> paths_;
  std::shared_ptr<FuseSupervisorState> status_;
  server::ShutdownToken cancel_;
  supervisor_process::OwnedSupervisor supervisor_;
  FuseTiming timing_;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
