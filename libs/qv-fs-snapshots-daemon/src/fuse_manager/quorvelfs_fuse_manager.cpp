/*
 * Keeps at most one FUSE mount in its slot and guards that slot with an async mutex. A mount
 * request is either answered from the current mount or, under the lock, gets runtime paths, a
 * persisted configuration and a started supervisor. The wait for readiness runs after the lock is
 * released, so status can be asked for meanwhile. A mount that fails to come up or is unmounted is
 * cancelled first, and the slot is freed only once its supervisor is known to have ended.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"

#include <asio/this_coro.hpp>

#include <optional>
#include <variant>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/fs_host_config.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_ipc/async_mutex.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

using types::QuorvelFsFuseMountRequest;
using types::QuorvelFsFuseStatusData;
using Answer = std::expected<QuorvelFsFuseStatusData, FuseError>;

}  // namespace

// The slot and the lock that guards it. `current` and `current_mounted_by` are set together under
// the lock; the uid is not cleared with the mount, so it means something only while `current` is
// set.
struct QuorvelFsFuseManager::State {
  // Made on first use, on the runtime the operations run on.
  std::optional<qv_ipc::AsyncMutex> lock;
  // Null when the slot is free. A cancelled mount stays here until its supervisor has ended, which
  // keeps a new mount from starting on top of an unfinished clean-up.
  std::shared_ptr<ManagedFuseMount> current;
  ::uid_t current_mounted_by = 0;  // the uid that asked for `current`

  // The caller must keep the guard in a local for as long as it uses the state, since the lock
  // goes with it.
  asio::awaitable<qv_ipc::AsyncMutex::Guard> acquire() {
    if (!lock)
      lock.emplace(co_await asio::this_coro::executor);
    co_return co_await lock->lock();
  }
};

QuorvelFsFuseManager::QuorvelFsFuseManager(std::string host_log_level, FuseTiming timing,
                                           std::shared_ptr<qv_platform::HostCalls> host,
                                           std::shared_ptr<server::PathLookupLanes> lanes)
    : host_log_level_(std::move(host_log_level)),
      timing_(timing),
      host_(std::move(host)),
      lanes_(lanes ? std::move(lanes) : server::PathLookupLanes::create()),
      state_(std::make_unique<State>()) {}

// Defined here, where State is complete, because the unique_ptr must be able to delete it.
QuorvelFsFuseManager::~QuorvelFsFuseManager() = default;

std::shared_ptr<QuorvelFsFuseManager> QuorvelFsFuseManager::with_log_level(
    std::string host_log_level, FuseTiming timing, std::shared_ptr<qv_platform::HostCalls> host,
    std::shared_ptr<server::PathLookupLanes> lanes) {
  QV_DEBUG(log_targets::kFuseManager, "Creating new QuorvelFsFuseManager",
           {"operation", "fuse_manager_new"}, {"log_level", host_log_level});
  std::shared_ptr<QuorvelFsFuseManager> manager(new QuorvelFsFuseManager(
      std::move(host_log_level), timing, std::move(host), std::move(lanes)));
  QV_DEBUG(log_targets::kFuseManager, "QuorvelFsFuseManager created successfully",
           {"operation", "fuse_manager_created"});
  return manager;
}

// Zero means the client named no timeout. The default is filled in before the request is compared
// with the current one, so that with a default of 5000 ms a request with 0 and one with 5000 both
// reach the comparison as 5000.
QuorvelFsFuseMountRequest QuorvelFsFuseManager::with_default_timeout(
    QuorvelFsFuseMountRequest request) const {
  if (request.mount_timeout_ms == 0) {
    const auto default_timeout = static_cast<std::uint32_t>(timing_.default_ready_timeout.count());
    QV_DEBUG(log_targets::kFuseManager, "Setting default mount timeout",
             {"operation", "fuse_mount_timeout_default"}, {"original_timeout", 0},
             {"default_timeout", default_timeout});
    request.mount_timeout_ms = default_timeout;
  }
  return request;
}

// The caller must hold the state lock. An empty result means the slot is free and a mount may be
// started; otherwise the result is the final answer, be it a status or an error. Cancellation is
// tested before equality, so that a repeated request is not answered with a mount that is being
// torn down.
std::optional<Answer> QuorvelFsFuseManager::answer_from_current_locked(
    const QuorvelFsFuseMountRequest& request) const {
  const auto& existing = state_->current;
  if (!existing)
    return std::nullopt;
  QV_DEBUG(log_targets::kFuseManager, "Checking against existing mount",
           {"operation", "fuse_mount_check_existing"},
           {"existing_mount_point", existing->mount_point_string()});
  if (existing->is_cancelled())
    return std::unexpected(
        FuseError::runtime("previous FUSE transport cleanup is still in progress"));
  // The answer is the state of the moment. An identical request that arrives while the first is
  // still starting gets that unfinished state and does not wait for readiness.
  if (existing->request() == request) {
    QV_DEBUG(log_targets::kFuseManager,
             "Mount request matches existing QuorvelFS FUSE mount, reusing",
             {"operation", "fuse_mount_reuse_existing"},
             {"mount_point", types::lossy_text(request.mount_point)});
    return existing->snapshot();
  }
  QV_DEBUG(log_targets::kFuseManager, "Mount conflict detected",
           {"operation", "fuse_mount_conflict"},
           {"existing_mount_point", existing->mount_point_string()},
           {"requested_mount_point", types::lossy_text(request.mount_point)});
  return std::unexpected(FuseError::already_mounted(existing->mount_point_string()));
}

// Lets a caller ask before it has any FuseMountPlaces to offer. The lock is released on return, so
// an empty answer may be out of date by the time it is used; start_or_reuse therefore asks again.
asio::awaitable<std::optional<Answer>> QuorvelFsFuseManager::answer_from_current(
    QuorvelFsFuseMountRequest request) {
  request = with_default_timeout(std::move(request));
  const auto guard = co_await state_->acquire();
  co_return answer_from_current_locked(request);
}

// Holds the lock from the check of the slot until the new mount is stored, so two requests cannot
// both find it free. An error on the way leaves the slot empty, since storing comes last.
asio::awaitable<std::expected<QuorvelFsFuseManager::Started, FuseError>>
QuorvelFsFuseManager::start_or_reuse(const QuorvelFsFuseMountRequest& request,
                                     FuseMountPlaces places, ::uid_t mounted_by) {
  // Refers to text inside the held place, so it must not be used once `places` has been moved into
  // ManagedFuseMount::start.
  const std::string& mount_point = places.mount_point->shown;
  QV_DEBUG(log_targets::kFuseManager, "Acquiring state lock for mount operation",
           {"operation", "fuse_mount_acquire_lock"});
  const auto guard = co_await state_->acquire();
  QV_DEBUG(log_targets::kFuseManager, "State lock acquired",
           {"operation", "fuse_mount_lock_acquired"});

  // Another request may have taken the slot since the caller asked.
  if (auto answered = answer_from_current_locked(request)) {
    // An error is passed on as it is, while a status becomes the other alternative of Started and
    // tells mount that there is nothing to wait for.
    if (!*answered)
      co_return std::unexpected(answered->error());
    co_return Started{**std::move(answered)};
  }
  QV_DEBUG(log_targets::kFuseManager, "No existing mount conflict, proceeding with new mount",
           {"operation", "fuse_mount_no_conflict"}, {"mount_point", mount_point});

  QV_DEBUG(log_targets::kFuseManager, "Preparing FUSE runtime paths",
           {"operation", "fuse_mount_prepare_runtime"}, {"mount_point", mount_point});
  // Must follow the check of the slot: the runtime directory does not depend on the request, so
  // preparing it for a refused one would overwrite the mount point name recorded for the running
  // mount.
  auto paths = FuseRuntimePaths::prepare(places.mount_point_name, host_);
  if (!paths)
    co_return std::unexpected(paths.error());
  QV_DEBUG(log_targets::kFuseManager, "FUSE runtime paths prepared",
           {"operation", "fuse_mount_runtime_prepared"}, {"mount_point", mount_point});

  QV_DEBUG(log_targets::kFuseManager, "Building filesystem configuration",
           {"operation", "fuse_mount_build_config"}, {"mount_point", mount_point});
  // The host gets the held store, never the requester's path again.
  auto config = std::make_shared<types::FsHostConfig>(
      types::fs_host_config_for_mount(request, places.host_fs_root.get()));
  QV_DEBUG(log_targets::kFuseManager, "Filesystem configuration built",
           {"operation", "fuse_mount_config_built"}, {"mount_point", mount_point});

  QV_DEBUG(log_targets::kFuseManager, "Persisting configuration to runtime directory",
           {"operation", "fuse_mount_persist_config"}, {"mount_point", mount_point});
  // The host reads its configuration from the runtime directory, so the file has to be in place
  // before the supervisor starts.
  if (auto persisted = (*paths)->persist_config(*config); !persisted)
    co_return std::unexpected(persisted.error());
  QV_DEBUG(log_targets::kFuseManager, "Configuration persisted successfully",
           {"operation", "fuse_mount_config_persisted"}, {"mount_point", mount_point});

  QV_DEBUG(log_targets::kFuseManager, "Starting managed FUSE mount process",
           {"operation", "fuse_mount_start_process"}, {"mount_point", mount_point});
  // Named before the call: g++ 12 destroys a temporary twice in a full
  // expression that also awaits.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The lane carries the uid that asked for the mount, so later look-ups at its mount point run on
  // that requester's account.
  server::RequesterLane lane{.lanes = lanes_, .uid = mounted_by};
  auto mount =
      ManagedFuseMount::start(executor, request, std::move(places), *std::move(paths),
                              std::move(config), host_log_level_, timing_, host_, std::move(lane));
  QV_DEBUG(log_targets::kFuseManager, "Managed FUSE mount process started successfully",
           {"operation", "fuse_mount_process_started"});
  // The slot is taken before the mount is ready. From here on other requests see it and are told
  // to reuse it or that it conflicts.
  state_->current = mount;
  state_->current_mounted_by = mounted_by;
  co_return Started{std::move(mount)};
}

// Starts or reuses a mount and, for a new one, waits until it is ready. If it does not get ready,
// it is torn down again before the error is returned, so the caller has nothing to unmount after
// an ordinary failure.
asio::awaitable<Answer> QuorvelFsFuseManager::mount(QuorvelFsFuseMountRequest request,
                                                    FuseMountPlaces places, ::uid_t mounted_by) {
  // A copy, because `places` is moved away below while the text is needed until the end.
  const std::string mount_point = places.mount_point->shown;
  QV_DEBUG(log_targets::kFuseManager, "Starting FUSE mount operation",
           {"operation", "fuse_mount_start"}, {"mount_point", mount_point});
  request = with_default_timeout(std::move(request));

  auto started = co_await start_or_reuse(request, std::move(places), mounted_by);
  if (!started)
    co_return std::unexpected(started.error());
  if (auto* reused = std::get_if<QuorvelFsFuseStatusData>(&*started))
    co_return *reused;
  const auto mount = std::get<std::shared_ptr<ManagedFuseMount>>(*std::move(started));
  QV_DEBUG(log_targets::kFuseManager, "Mount state updated in manager",
           {"operation", "fuse_mount_state_updated"}, {"mount_point", mount_point});

  QV_DEBUG(log_targets::kFuseManager, "Waiting for mount to become ready",
           {"operation", "fuse_mount_wait_ready"}, {"mount_point", mount_point},
           {"timeout_ms", request.mount_timeout_ms});
  // The timeout counts from here; time spent waiting for the lock or preparing the runtime
  // directory is not charged to it.
  auto ready =
      co_await mount->wait_until_ready(std::chrono::milliseconds(request.mount_timeout_ms));
  if (ready) {
    QV_DEBUG(log_targets::kFuseManager, "FUSE mount is ready and operational",
             {"operation", "fuse_mount_ready"}, {"mount_point", mount_point});
    co_return ready;
  }

  QV_WARN(log_targets::kFuseManager, "QuorvelFS FUSE mount failed during start-up; shutting down",
          {"error", ready.error().display()}, {"operation", "fuse_mount_startup_failed"},
          {"mount_point", mount_point});
  QV_DEBUG(log_targets::kFuseManager, "Cleaning up failed mount",
           {"operation", "fuse_mount_cleanup_failed"}, {"mount_point", mount_point});
  // Cancelling comes before the wait, which would otherwise be for a supervisor nobody told to
  // stop. The lock is not held meanwhile, and a mount request that comes in is told that clean-up
  // is still in progress.
  mount->cancel();
  const auto cleaned = co_await mount->supervisor().wait("FUSE", timing_.supervisor_wait);
  {
    const auto guard = co_await state_->acquire();
    // While the lock was free, an unmount may have emptied the slot and another request filled it,
    // so it is cleared only if it still holds this mount. After a failed clean-up the mount stays,
    // and unmount can wait for it again.
    if (cleaned && state_->current == mount)
      state_->current.reset();
    QV_DEBUG(log_targets::kFuseManager, "Failed mount cleared from manager state",
             {"operation", "fuse_mount_state_cleared"}, {"mount_point", mount_point});
  }
  // After a complete clean-up the caller gets the start-up error alone; otherwise the text below
  // joins it with the reason the clean-up failed.
  if (cleaned)
    co_return std::unexpected(ready.error());
  co_return std::unexpected(
      FuseError::runtime(ready.error().display() + "; failed to clean up rejected FUSE mount: " +
                         FuseError::runtime(cleaned.error().with_causes()).display()));
}

// Succeeds when nothing is mounted. The lock is held through the wait for the supervisor, so mount
// and status requests queue until it has ended or the wait gives up.
asio::awaitable<std::expected<void, FuseError>> QuorvelFsFuseManager::unmount(::uid_t requester) {
  const auto guard = co_await state_->acquire();
  const auto mount = state_->current;
  if (!mount)
    co_return std::expected<void, FuseError>{};
  // Decided before anything is cancelled, so a refused requester leaves the mount running.
  if (auto allowed = server::authorize_owning_requester({.subject = "QuorvelFS FUSE unmount",
                                                         .action = "unmount",
                                                         .preposition = "the host mounted by"},
                                                        state_->current_mounted_by, requester);
      !allowed)
    co_return std::unexpected(FuseError::refused(allowed.error().text()));
  mount->cancel();
  const auto ended = co_await mount->supervisor().wait("FUSE", timing_.supervisor_wait);
  // The slot is kept when the wait fails: new mounts go on being refused, and a repeated unmount
  // cancels and waits once more.
  if (!ended)
    co_return std::unexpected(FuseError::runtime(ended.error().with_causes()));
  state_->current.reset();
  co_return std::expected<void, FuseError>{};
}

// With an empty slot the answer still names the runtime directory, resolved anew from the
// environment at each call.
asio::awaitable<QuorvelFsFuseStatusData> QuorvelFsFuseManager::status() {
  const auto guard = co_await state_->acquire();
  if (state_->current)
    co_return state_->current->snapshot();
  co_return types::unmounted_fuse_status(resolve_fuse_runtime_dir());
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
