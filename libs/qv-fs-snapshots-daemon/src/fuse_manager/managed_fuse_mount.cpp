#include "qv_fs_snapshots_daemon/fuse_manager/managed_fuse_mount.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_loop.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

std::expected<std::shared_ptr<ManagedFuseMount>, std::string> ManagedFuseMount::start(
    const asio::any_io_executor& executor, types::QuorvelFsFuseMountRequest request,
    std::shared_ptr<const FuseRuntimePaths> paths,
    std::shared_ptr<const types::FsHostConfig> config, std::string host_log_level,
    FuseTiming timing, std::shared_ptr<qv_platform::HostCalls> host) {
  auto mount_point = path_from_bytes(request.mount_point);
  if (!mount_point)
    return std::unexpected(mount_point.error());
  auto status = std::make_shared<FuseSupervisorState>();
  server::ShutdownToken cancel(executor);
  auto supervisor = supervisor_process::OwnedSupervisor::spawn(
      executor, supervisor_loop({.request = request,
                                 .mount_point = *mount_point,
                                 .paths = paths,
                                 .config = std::move(config),
                                 .status = status,
                                 .cancel = cancel,
                                 .host_log_level = std::move(host_log_level),
                                 .timing = timing,
                                 .host = std::move(host)}));
  return std::shared_ptr<ManagedFuseMount>(
      new ManagedFuseMount(std::move(request), *std::move(mount_point), std::move(paths),
                           std::move(status), std::move(cancel), std::move(supervisor), timing));
}

std::string ManagedFuseMount::mount_point_string() const {
  return qv_base::utf8_lossy(std::string_view(
      reinterpret_cast<const char*>(request_.mount_point.data()), request_.mount_point.size()));
}

types::QuorvelFsFuseStatusData ManagedFuseMount::snapshot() const {
  return status_->snapshot().to_status(request_, *paths_);
}

asio::awaitable<std::expected<types::QuorvelFsFuseStatusData, FuseError>>
ManagedFuseMount::wait_until_ready(std::chrono::milliseconds timeout) const {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const FuseSupervisorSnapshot now = status_->snapshot();
    if (now.state == types::supervisor_state::kRunning)
      co_return now.to_status(request_, *paths_);
    if (now.state == types::supervisor_state::kFailed)
      co_return std::unexpected(FuseError::runtime(now.last_error));
    if (std::chrono::steady_clock::now() - start >= timeout)
      co_return std::unexpected(FuseError::timeout(timeout));
    timer.expires_after(
        std::chrono::duration_cast<asio::steady_timer::duration>(timing_.readiness_poll));
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
