/*
 * Starts a supervisor for one interpose session and lets others observe and stop it. The session
 * and its supervisor loop share the status, paths and cancel token: the loop publishes its state,
 * while wait_until_ready polls it. Shutdown goes the other way, cancelling through the session and
 * then waiting for the supervisor to end.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/managed_interpose_session.hpp"

#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

std::shared_ptr<ManagedInterposeSession> ManagedInterposeSession::start(
    const asio::any_io_executor& executor, InterposeSessionRequest request,
    std::shared_ptr<const InterposeRuntimePaths> paths, LoggingSettings logging,
    InterposeTiming timing, std::shared_ptr<qv_platform::HostCalls> host,
    std::shared_ptr<server::PathLookupLanes> lanes) {
  // Shared by the supervisor, which outlives this call, and the session that reads it.
  auto status = std::make_shared<InterposeSupervisorState>(request.repo_root);
  server::ShutdownToken cancel(executor);
  // Named before the call: g++ 12 miscompiles a braced temporary as a
  // coroutine's argument.
  InterposeSupervisorContext context{
      .repo_root = request.repo_root,
      .repository = request.repository,
      .timeout_ms = request.timeout_ms,
      .logging = std::move(logging),
      .paths = paths,
      .status = status,
      .cancel = cancel,
      .timing = timing,
      .host = std::move(host),
      .lane = {.lanes = std::move(lanes), .uid = request.mounted_by}};
  // The context took copies of the request's fields, the status, the paths and the token, so the
  // originals can still be moved into the session below.
  auto supervisor =
      supervisor_process::OwnedSupervisor::spawn(executor, supervisor_loop(std::move(context)));
  return std::shared_ptr<ManagedInterposeSession>(
      new ManagedInterposeSession(std::move(request), std::move(paths), std::move(status),
                                  std::move(cancel), std::move(supervisor), timing));
}

types::QuorvelFsInterposeStatusData ManagedInterposeSession::snapshot() const {
  return status_->snapshot().to_status(*paths_);
}

asio::awaitable<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>
ManagedInterposeSession::wait_until_ready(std::chrono::milliseconds timeout) const {
  // The steady clock keeps changes of the system time from stretching or cutting the wait.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Being stopped, it will never be ready.
    if (is_cancelled())
      co_return std::unexpected(InterposeError::cancelled());
    // One snapshot serves the whole round, so the state tested and the data returned belong
    // together.
    const InterposeSupervisorSnapshot now = status_->snapshot();
    if (now.state == types::supervisor_state::kRunning)
      co_return now.to_status(*paths_);
    if (now.state == types::supervisor_state::kFailed)
      co_return std::unexpected(InterposeError::runtime(now.last_error));
    // Tested after the state, so a timeout of zero still succeeds for a session already running.
    // The wait can overrun its limit by about one readiness_poll. Timing out does not stop the
    // supervisor.
    if (std::chrono::steady_clock::now() - start >= timeout)
      co_return std::unexpected(InterposeError::timeout(timeout));
    co_await supervisor_process::pause_for(timing_.readiness_poll);
  }
}

// Takes the session by value, which keeps it and its supervisor alive until the wait is over. No
// session counts as already shut down.
asio::awaitable<std::expected<void, InterposeError>> shutdown_optional_session(
    std::shared_ptr<ManagedInterposeSession> session, std::chrono::nanoseconds supervisor_wait) {
  if (!session)
    co_return std::expected<void, InterposeError>{};
  // Must come before the wait, as it is what asks the supervisor loop to finish.
  session->cancel();
  auto ended = co_await session->supervisor().wait("interpose", supervisor_wait);
  if (!ended)
    co_return std::unexpected(InterposeError::runtime(ended.error().with_causes()));
  co_return std::expected<void, InterposeError>{};
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
