#pragma once
// One interpose session as the manager holds it: what it was asked for (to
// recognise a repeat), its shared runtime paths and status, the cancellation
// token of its supervisor task and the handle on that task. A session whose
// token has been cancelled is being stopped and is never reused.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_timing.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_loop.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/owned_supervisor.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

// What a session was started for.
struct InterposeSessionRequest {
  std::string repo_root;  // the repository's path as it was held, for the status
  std::shared_ptr<const HeldRepository> repository;
  std::uint32_t owner_uid = 0;
  std::uint32_t owner_gid = 0;
  std::uint32_t timeout_ms = 0;  // after defaulting
  MountHintSignature hints;
  std::uint32_t mounted_by = 0;  // the uid that asked for the session
};

class ManagedInterposeSession {
 public:
  // Creates the status record (starting) and the token and spawns the
  // supervisor task on `executor`, which works on the session's files in
  // the lane of the uid the session is for, in `lanes`.
  [[nodiscard]] static std::shared_ptr<ManagedInterposeSession> start(
      const asio::any_io_executor& executor, InterposeSessionRequest request,
      std::shared_ptr<const InterposeRuntimePaths> paths, LoggingSettings logging,
      InterposeTiming timing, std::shared_ptr<qv_platform::HostCalls> host,
      std::shared_ptr<server::PathLookupLanes> lanes);

  [[nodiscard]] const InterposeSessionRequest& request() const noexcept { return request_; }
  [[nodiscard]] const InterposeRuntimePaths& paths() const noexcept { return *paths_; }
  [[nodiscard]] types::QuorvelFsInterposeStatusData snapshot() const;

  // Polls the status until running (its status), failed (Runtime with the
  // last error), cancelled (Cancelled) or `timeout` (Timeout). The first
  // look is immediate.
  [[nodiscard]] asio::awaitable<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>
  wait_until_ready(std::chrono::milliseconds timeout) const;

  [[nodiscard]] bool is_cancelled() const noexcept { return cancel_.is_cancelled(); }
  // Tells the supervisor to stop the host, clean up and end.
  void cancel() { cancel_.cancel(); }
  [[nodiscard]] const supervisor_process::OwnedSupervisor& supervisor() const noexcept {
    return supervisor_;
  }

 private:
  ManagedInterposeSession(InterposeSessionRequest request,
                          std::shared_ptr<const InterposeRuntimePaths> paths,
                          std::shared_ptr<InterposeSupervisorState> status,
                          server::ShutdownToken cancel,
                          supervisor_process::OwnedSupervisor supervisor, InterposeTiming timing)
      : request_(std::move(request)),
        paths_(std::move(paths)),
        status_(std::move(status)),
        cancel_(std::move(cancel)),
        supervisor_(std::move(supervisor)),
        timing_(timing) {}

  InterposeSessionRequest request_;
  std::shared_ptr<const InterposeRuntimePaths> paths_;
  std::shared_ptr<InterposeSupervisorState> status_;
  server::ShutdownToken cancel_;
  supervisor_process::OwnedSupervisor supervisor_;
  InterposeTiming timing_;
};

// Cancels `session` (when there is one) and waits for its supervisor:
// Runtime with the wait's failure text.
[[nodiscard]] asio::awaitable<std::expected<void, InterposeError>> shutdown_optional_session(
    std::shared_ptr<ManagedInterposeSession> session, std::chrono::nanoseconds supervisor_wait);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
