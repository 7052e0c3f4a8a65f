/*
 * Ties a mount request to the supervisor coroutine that carries it out, and lets callers follow
 * its progress. The coroutine and the ManagedFuseMount share one FuseSupervisorState, which
 * snapshot and wait_until_ready read without talking to the coroutine itself.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/managed_fuse_mount.hpp"

#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_loop.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

// The supervisor is spawned before the ManagedFuseMount exists, so the loop gets what it needs
// through the context and nothing through the object. Request, paths, status and cancel are copied
// into the context because the object needs them as well; what only the loop uses is moved.
std::shared_ptr<ManagedFuseMount> ManagedFuseMount::start(
    const asio::any_io_executor& executor, types::QuorvelFsFuseMountRequest request,
    FuseMountPlaces places, std::shared_ptr<const FuseRuntimePaths> paths,
    std::shared_ptr<const types::FsHostConfig> config, std::string host_log_level,
    FuseTiming timing, std::shared_ptr<qv_platform::HostCalls> host, server::RequesterLane lane) {
  auto status = std::make_shared<FuseSupervisorState>();
  server::ShutdownToken cancel(executor);
  // Named before the call: g++ 12 miscompiles a braced temporary as a
  // coroutine's argument.
  FuseSupervisorContext context{.request = request,
                                .mount_point = std::move(places.mount_point),
                                .paths = paths,
                                .config = std::move(config),
                                .backstore_root = std::move(places.host_fs_root),
                                .status = status,
                                .cancel = cancel,
                                .host_log_level = std::move(host_log_level),
                                .timing = timing,
                                .host = std::move(host),
                                .lane = std::move(lane)};
  auto supervisor =
      supervisor_process::OwnedSupervisor::spawn(executor, supervisor_loop(std::move(context)));
  return std::shared_ptr<ManagedFuseMount>(
      new ManagedFuseMount(std::move(request), std::move(paths), std::move(status),
                           std::move(cancel), std::move(supervisor), timing));
}

std::string ManagedFuseMount::mount_point_string() const {
  return qv_base::utf8_lossy(std::string_view(
      reinterpret_cast<const char*>(request_.mount_point.data()), request_.mount_point.size()));
}

types::QuorvelFsFuseStatusData ManagedFuseMount::snapshot() const {
  return status_->snapshot().to_status(request_, *paths_);
}

// Polls the shared status until it is running, failed or out of time. The state is looked at
// before the clock, so a zero timeout still gets one look, and a mount that came up during the
// last pause counts as ready. With a timeout of 100 ms and a poll of 40 ms the looks fall at about
// 0, 40, 80 and 120 ms, and the last one gives up. Giving up does not stop the supervisor; that is
// left to the caller.
asio::awaitable<std::expected<types::QuorvelFsFuseStatusData, FuseError>>
ManagedFuseMount::wait_until_ready(std::chrono::milliseconds timeout) const {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const FuseSupervisorSnapshot now = status_->snapshot();
    if (now.state == types::supervisor_state::kRunning)
      co_return now.to_status(request_, *paths_);
    if (now.state == types::supervisor_state::kFailed)
      co_return std::unexpected(FuseError::runtime(now.last_error));
    if (std::chrono::steady_clock::now() - start >= timeout)
      co_return std::unexpected(FuseError::timeout(timeout));
    co_await supervisor_process::pause_for(timing_.readiness_poll);
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
