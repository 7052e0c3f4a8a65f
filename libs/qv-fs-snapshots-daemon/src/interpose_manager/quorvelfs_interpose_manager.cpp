#include "qv_fs_snapshots_daemon/interpose_manager/quorvelfs_interpose_manager.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <list>
#include <string>
#include <system_error>
#include <vector>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_ipc/async_mutex.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;
using types::QuorvelFsInterposeStatusData;
using StatusResult = std::expected<QuorvelFsInterposeStatusData, InterposeError>;
using VoidResult = std::expected<void, InterposeError>;

std::unexpected<InterposeError> runtime_failure(std::string text) {
  return std::unexpected(InterposeError::runtime(std::move(text)));
}

// Whether `requester` may stop `session`: root, the uid that asked for it,
// or anyone once it is being stopped anyway.
std::expected<void, InterposeError> may_stop(const ManagedInterposeSession& session,
                                             ::uid_t requester,
                                             server::IdentityRefusalWords words) {
  if (session.is_cancelled())
    return {};
  auto allowed = server::authorize_owning_requester(words, session.request().mounted_by, requester);
  if (!allowed)
    return std::unexpected(InterposeError::refused(allowed.error().text()));
  return {};
}

constexpr server::IdentityRefusalWords kReplaceWords{.subject = "QuorvelFS interpose mount",
                                                     .action = "replace",
                                                     .preposition = "the session mounted by"};

}  // namespace

struct QuorvelFsInterposeManager::State {
  // Made on first use, on the runtime the operations run on.
  std::optional<qv_ipc::AsyncMutex> operation_lock;
  std::optional<qv_ipc::AsyncMutex> slots_lock;
  SessionPtr current;
  SessionPtr pending;

  asio::awaitable<qv_ipc::AsyncMutex::Guard> operation() {
    co_return co_await take(operation_lock);
  }
  asio::awaitable<qv_ipc::AsyncMutex::Guard> slots() { co_return co_await take(slots_lock); }

  // A candidate's places while its files are prepared, outside the
  // operation lock; those waiting for it are woken when it ends.
  struct Preparing {
    RuntimePlaceKey key;
    std::shared_ptr<asio::steady_timer> ended;
  };
  class Preparation {
   public:
    Preparation(State& state, RuntimePlaceKey key, const asio::any_io_executor& executor)
        : state_(state),
          entry_(state.preparing.insert(
              state.preparing.end(),
              {std::move(key), std::make_shared<asio::steady_timer>(
                                   executor, asio::steady_timer::time_point::max())})) {}
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;
    ~Preparation() {
      entry_->ended->cancel();
      state_.preparing.erase(entry_);
    }

   private:
    State& state_;
    std::list<Preparing>::iterator entry_;
  };
  std::list<Preparing> preparing;

  // The end of a preparation under way that shares a place with `key`;
  // null when there is none.
  [[nodiscard]] std::shared_ptr<asio::steady_timer> preparation_sharing_place(
      const RuntimePlaceKey& key) const {
    for (const Preparing& other : preparing) {
      if (other.key.shares_place_with(key))
        return other.ended;
    }
    return nullptr;
  }

 private:
  static asio::awaitable<qv_ipc::AsyncMutex::Guard> take(std::optional<qv_ipc::AsyncMutex>& lock) {
    if (!lock)
      lock.emplace(co_await asio::this_coro::executor);
    co_return co_await lock->lock();
  }
};

QuorvelFsInterposeManager::QuorvelFsInterposeManager(InterposeTiming timing,
                                                     std::shared_ptr<qv_platform::HostCalls> host,
                                                     std::shared_ptr<server::PathLookupLanes> lanes)
    : timing_(timing),
      host_(std::move(host)),
      lanes_(lanes ? std::move(lanes) : server::PathLookupLanes::create()),
      state_(std::make_unique<State>()) {}

QuorvelFsInterposeManager::~QuorvelFsInterposeManager() = default;

std::shared_ptr<QuorvelFsInterposeManager> QuorvelFsInterposeManager::create(
    InterposeTiming timing, std::shared_ptr<qv_platform::HostCalls> host,
    std::shared_ptr<server::PathLookupLanes> lanes) {
  QV_DEBUG(log_targets::kInterposeManager, "Creating new QuorvelFsInterposeManager",
           {"operation", "interpose_manager_new"});
  std::shared_ptr<QuorvelFsInterposeManager> manager(
      new QuorvelFsInterposeManager(timing, std::move(host), std::move(lanes)));
  QV_DEBUG(log_targets::kInterposeManager, "QuorvelFsInterposeManager created successfully",
           {"operation", "interpose_manager_created"});
  return manager;
}

asio::awaitable<void> QuorvelFsInterposeManager::release(SessionPtr State::*slot,
                                                         const SessionPtr& session) {
  const auto guard = co_await state_->slots();
  if ((*state_).*slot == session)
    ((*state_).*slot).reset();
}

asio::awaitable<VoidResult> QuorvelFsInterposeManager::cleanup_pending() {
  SessionPtr pending;
  {
    const auto guard = co_await state_->slots();
    pending = state_->pending;
  }
  if (!pending)
    co_return VoidResult{};
  auto stopped = co_await shutdown_optional_session(pending, timing_.supervisor_wait);
  if (!stopped)
    co_return stopped;
  co_await release(&State::pending, pending);
  co_return VoidResult{};
}

asio::awaitable<VoidResult> QuorvelFsInterposeManager::settle_cancelled_current() {
  SessionPtr current;
  {
    const auto guard = co_await state_->slots();
    current = state_->current;
  }
  if (!current || !current->is_cancelled())
    co_return VoidResult{};
  auto stopped = co_await shutdown_optional_session(current, timing_.supervisor_wait);
  if (!stopped) {
    co_return runtime_failure("previously requested interpose shutdown is unresolved: " +
                              stopped.error().detail());
  }
  co_await release(&State::current, current);
  co_return VoidResult{};
}

std::uint32_t QuorvelFsInterposeManager::timeout_or_default(std::uint32_t mount_timeout_ms) const {
  if (mount_timeout_ms != 0)
    return mount_timeout_ms;
  const auto default_timeout = static_cast<std::uint32_t>(timing_.default_ready_timeout.count());
  QV_DEBUG(log_targets::kInterposeManager, "Setting default mount timeout",
           {"operation", "interpose_mount_timeout_default"}, {"original_timeout", 0},
           {"default_timeout", default_timeout});
  return default_timeout;
}

asio::awaitable<std::optional<StatusResult>> QuorvelFsInterposeManager::answer_from_current(
    const HeldRepository& repository, MountHintSignature hints, std::uint32_t mount_timeout_ms,
    ::uid_t mounted_by) {
  SessionPtr current;
  {
    const auto guard = co_await state_->slots();
    current = state_->current;
  }
  // A session being stopped is settled by mount, under the operation lock.
  if (!current || current->is_cancelled())
    co_return std::nullopt;
  // The same repository is the same directory, whatever path led to it.
  if (server::same_file(current->request().repository->directory.status,
                        repository.directory.status) &&
      current->request().hints == hints) {
    co_return co_await current->wait_until_ready(
        std::chrono::milliseconds(timeout_or_default(mount_timeout_ms)));
  }
  if (auto allowed = may_stop(*current, mounted_by, kReplaceWords); !allowed)
    co_return std::unexpected(allowed.error());
  co_return std::nullopt;
}

asio::awaitable<StatusResult> QuorvelFsInterposeManager::mount(InterposeMountOrder order,
                                                               LoggingSettings logging,
                                                               ::uid_t mounted_by) {
  QV_DEBUG(log_targets::kInterposeManager, "Starting interpose mount operation",
           {"operation", "interpose_mount_start"}, {"repo_root", order.repository->shown},
           {"runtime_dir", order.runtime.runtime_dir.shown});
  // Named before the call: a braced temporary as a coroutine argument is
  // miscompiled by g++ 12.
  InterposeSessionRequest session_request{.repo_root = order.repository->shown,
                                          .repository = std::move(order.repository),
                                          .owner_uid = order.owner.uid,
                                          .owner_gid = order.owner.gid,
                                          .timeout_ms = timeout_or_default(order.mount_timeout_ms),
                                          .hints = std::move(order.hints),
                                          .mounted_by = mounted_by};
  const RuntimePlaceKey key = place_key_of(order.runtime);
  const RuntimeLocations shown = order.runtime.shown;
  co_await stop_peers_pending_for(session_request, key);

  // The files are prepared outside the operation lock: the requester's
  // server may hold them for as long as it likes. What another candidate
  // prepares in the same places meanwhile would be undone by this one, so
  // such a candidate waits for it to end, then is judged again: the first
  // may be the running session by then.
  std::optional<State::Preparation> preparation;
  while (!preparation) {
    std::shared_ptr<asio::steady_timer> other_ended;
    {
      const auto operation = co_await state_->operation();
      if (auto answered = co_await judge_locked(session_request, key, shown))
        co_return *std::move(answered);
      other_ended = state_->preparation_sharing_place(key);
      if (!other_ended)
        preparation.emplace(*state_, key, co_await asio::this_coro::executor);
    }
    if (other_ended) {
      std::error_code ignored;
      co_await other_ended->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  auto paths = co_await prepare_off_loop(std::move(order.runtime), session_request);
  if (!paths)
    co_return std::unexpected(paths.error());

  const auto operation = co_await state_->operation();
  preparation.reset();
  // Another mount may have finished while this one was prepared.
  if (auto answered = co_await judge_locked(session_request, key, shown))
    co_return *std::move(answered);
  co_return co_await start_locked(std::move(session_request), *std::move(paths),
                                  std::move(logging));
}

asio::awaitable<void> QuorvelFsInterposeManager::stop_peers_pending_for(
    const InterposeSessionRequest& request, const RuntimePlaceKey& candidate) {
  // A mount holds the operation lock while its host gets ready, for as long
  // as its request allows (a peer may ask for weeks). Root's mount would
  // replace a peer's session once it is ready, so it need not wait for that:
  // the pending session is told to stop before root's mount waits for the
  // lock. The same repository with the same hints, which root's mount would
  // join, and a session sharing the candidate's places, which it could not
  // replace, are judged under the lock as before.
  if (request.mounted_by != 0)
    co_return;
  SessionPtr pending;
  {
    const auto guard = co_await state_->slots();
    pending = state_->pending;
  }
  if (!pending || pending->request().mounted_by == 0 || pending->is_cancelled())
    co_return;
  const bool joined = server::same_file(pending->request().repository->directory.status,
                                        request.repository->directory.status) &&
                      pending->request().hints == request.hints;
  if (joined || pending->paths().shares_place_with(candidate))
    co_return;
  pending->cancel();
}

asio::awaitable<std::optional<StatusResult>> QuorvelFsInterposeManager::judge_locked(
    const InterposeSessionRequest& request, const RuntimePlaceKey& candidate,
    const RuntimeLocations& shown) {
  auto previous = co_await cleanup_pending();
  if (!previous) {
    co_return runtime_failure("previous interpose transport cleanup is unresolved: " +
                              previous.error().display());
  }
  auto settled = co_await settle_cancelled_current();
  if (!settled)
    co_return std::unexpected(settled.error());

  SessionPtr current;
  {
    const auto guard = co_await state_->slots();
    current = state_->current;
  }
  if (!current)
    co_return std::nullopt;
  if (server::same_file(current->request().repository->directory.status,
                        request.repository->directory.status) &&
      current->request().hints == request.hints) {
    co_return co_await current->wait_until_ready(std::chrono::milliseconds(request.timeout_ms));
  }
  if (auto allowed = may_stop(*current, request.mounted_by, kReplaceWords); !allowed)
    co_return std::unexpected(allowed.error());
  if (current->paths().shares_place_with(candidate)) {
    co_return runtime_failure(
        "cannot transactionally replace interpose session for " + current->request().repo_root +
        ": candidate runtime " + shown.runtime_dir.string() + " or socket " +
        shown.socket_path.string() +
        " aliases the active session; unmount it first or provide disjoint runtime/socket "
        "hints");
  }
  QV_INFO(log_targets::kInterposeManager,
          "QuorvelFS interpose mount request differs; preparing transactional replacement",
          {"old_repo", current->request().repo_root}, {"new_repo", request.repo_root});
  co_return std::nullopt;
}

asio::awaitable<StatusResult> QuorvelFsInterposeManager::start_locked(
    InterposeSessionRequest request, std::shared_ptr<const InterposeRuntimePaths> paths,
    LoggingSettings logging) {
  const std::chrono::milliseconds timeout(request.timeout_ms);
  SessionPtr session;
  {
    const auto guard = co_await state_->slots();
    // Named before the call: g++ 12 destroys a temporary twice in a full
    // expression that also awaits.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    session = ManagedInterposeSession::start(executor, std::move(request), std::move(paths),
                                             std::move(logging), timing_, host_, lanes_);
    state_->pending = session;
  }

  auto ready = co_await session->wait_until_ready(timeout);
  if (!ready) {
    session->cancel();
    auto cleaned = co_await cleanup_pending();
    if (!cleaned) {
      co_return runtime_failure(
          ready.error().display() +
          "; failed to clean up rejected interpose session: " + cleaned.error().display());
    }
    co_return std::unexpected(ready.error());
  }

  {
    const auto guard = co_await state_->slots();
    if (state_->pending != session) {
      session->cancel();
      co_return runtime_failure(
          state_->pending ? "interpose replacement candidate ownership changed unexpectedly"
                          : "interpose replacement candidate lost manager ownership");
    }
    state_->pending = std::exchange(state_->current, session);
  }
  auto previous_stopped = co_await cleanup_pending();
  if (!previous_stopped) {
    co_return runtime_failure(
        "replacement interpose session is ready, but the previous session cleanup is "
        "unresolved: " +
        previous_stopped.error().display());
  }
  co_return ready;
}

asio::awaitable<std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError>>
QuorvelFsInterposeManager::prepare_off_loop(InterposeRuntimePlaces places,
                                            const InterposeSessionRequest& request) {
  using Prepared = std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError>;
  // The work owns what it uses: a call its file system never answers
  // outlives the request if the daemon stops meanwhile.
  std::function<Prepared()> prepare =
      [places = std::make_shared<InterposeRuntimePlaces>(std::move(places)),
       repo_root = request.repo_root,
       owner = server::RequestedIdentity{.uid = request.owner_uid, .gid = request.owner_gid},
       sequence = backstore_sequence_++, host = host_] {
        return InterposeRuntimePaths::prepare(std::move(*places), repo_root, owner, sequence, host);
      };
  auto prepared = co_await server::look_up_off_loop(lanes_, request.mounted_by, std::move(prepare));
  if (!prepared)
    co_return std::unexpected(InterposeError::io("cannot prepare the interpose runtime files: " +
                                                 prepared.error().with_causes()));
  co_return *std::move(prepared);
}

asio::awaitable<std::expected<QuorvelFsInterposeManager::Slots, InterposeError>>
QuorvelFsInterposeManager::stoppable_by(::uid_t requester) {
  Slots slots;
  {
    const auto guard = co_await state_->slots();
    slots = {.current = state_->current, .pending = state_->pending};
  }
  for (const SessionPtr& session : {slots.current, slots.pending}) {
    if (!session)
      continue;
    if (auto allowed = may_stop(*session, requester,
                                {.subject = "QuorvelFS interpose unmount",
                                 .action = "unmount",
                                 .preposition = "the session mounted by"});
        !allowed)
      co_return std::unexpected(allowed.error());
  }
  co_return slots;
}

asio::awaitable<VoidResult> QuorvelFsInterposeManager::unmount(::uid_t requester) {
  // A mount holds the operation lock while it waits for its host, for as
  // long as its request allows (a peer may ask for weeks): the sessions
  // this unmount is to end are told to stop before it waits for the lock,
  // so such a wait ends at once.
  auto early = co_await stoppable_by(requester);
  if (!early)
    co_return std::unexpected(early.error());
  for (const SessionPtr& session : {early->current, early->pending}) {
    if (session)
      session->cancel();
  }
  const auto operation = co_await state_->operation();
  auto stoppable = co_await stoppable_by(requester);
  if (!stoppable)
    co_return std::unexpected(stoppable.error());
  const SessionPtr current = stoppable->current;
  const SessionPtr pending = stoppable->pending;
  for (const SessionPtr& session : {current, pending}) {
    if (session)
      session->cancel();
  }
  auto [current_stop, pending_stop] =
      co_await (shutdown_optional_session(current, timing_.supervisor_wait) &&
                shutdown_optional_session(pending, timing_.supervisor_wait));
  std::vector<std::string> failures;
  if (current_stop) {
    co_await release(&State::current, current);
  } else {
    failures.push_back("current interpose session: " + current_stop.error().detail());
  }
  if (pending_stop) {
    co_await release(&State::pending, pending);
  } else {
    failures.push_back("pending interpose session: " + pending_stop.error().detail());
  }
  if (failures.empty())
    co_return VoidResult{};
  std::string joined;
  for (const std::string& failure : failures)
    joined += (joined.empty() ? "" : "; ") + failure;
  co_return runtime_failure(joined);
}

asio::awaitable<QuorvelFsInterposeStatusData> QuorvelFsInterposeManager::status() {
  SessionPtr shown;
  {
    const auto guard = co_await state_->slots();
    shown = state_->current ? state_->current : state_->pending;
  }
  if (shown)
    co_return shown->snapshot();
  co_return types::unmounted_interpose_status(default_interpose_runtime_dir());
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
