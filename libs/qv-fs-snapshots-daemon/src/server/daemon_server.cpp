/*
 * Serves the daemon's Unix socket: run() accepts connections, finds the share and quota slot for
 * each peer's uid, and spawns a client task or refuses the connection. The same loop collects
 * finished tasks and logs those that did not complete. shutdown() is a separate coroutine that
 * fires the shutdown token, drains the tasks in up to three stages, stops sessions and transports,
 * and removes the socket file. run() does not watch the token: it ends when its caller cancels it.
 */
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "client_task_set.hpp"
#include "closing_shares.hpp"
#include "connection_quota.hpp"
#include "log_targets.hpp"
#include "qv_base/io_error.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_fs_snapshots_daemon/server/handle_client.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_platform/peer.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_trace/trace.hpp"
#include "socket_preparation.hpp"
#include "stop_transports.hpp"
#include "take_what_is_left.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using asio::experimental::deferred;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;
using asio::local::stream_protocol;

// The pause used when the options bring none. A cancelled wait returns like a finished one, so
// callers must check for cancellation themselves.
asio::awaitable<void> pause_on_timer(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

std::string joined(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& failure : failures)
    text.append(text.empty() ? "" : "; ").append(failure);
  return text;
}

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// One turn of the accept loop: an accept's result, a finished client task
// ready to collect, or both when they came in the same turn.
struct LoopEvent {
  std::optional<std::pair<std::error_code, stream_protocol::socket>> accepted;
  bool task_finished = false;
};

// Takes the connection the listener reported ready, through the host door.
// Nothing when it was gone again (another accept won it, or the client
// gave up before it was taken): the loop waits anew.
std::optional<std::pair<std::error_code, stream_protocol::socket>> take_connection(
    stream_protocol::acceptor& listener, qv_platform::HostCalls& host) {
  auto connection = host.accept4(listener.native_handle(), SOCK_NONBLOCK | SOCK_CLOEXEC);
  stream_protocol::socket socket(listener.get_executor());
  if (!connection) {
    const int code = connection.error().code;
    // These codes mean that there is no connection to take any more, not that accepting fails;
    // others, such as EMFILE, go to the loop as an error.
    if (code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED || code == EPROTO)
      return std::nullopt;
    return std::pair{std::error_code(code, std::system_category()), std::move(socket)};
  }
  std::error_code error;
  socket.assign(stream_protocol(), connection->release(), error);
  return std::pair{error, std::move(socket)};
}

// What the wait for the listener came to: a connection taken (or the
// failure to take one), or nothing when the wait was cut short.
void take_when_ready(std::error_code waited, stream_protocol::acceptor& listener,
                     qv_platform::HostCalls& host, LoopEvent& event) {
  // The wait ends this way when the other branch of accept_or_collect() won or the run was
  // cancelled; `event.accepted` stays empty, which is no error.
  if (waited == asio::error::operation_aborted)
    return;
  if (waited) {
    event.accepted.emplace(waited, stream_protocol::socket(listener.get_executor()));
    return;
  }
  event.accepted = take_connection(listener, host);
}

asio::awaitable<LoopEvent> accept_alone(stream_protocol::acceptor& listener,
                                        qv_platform::HostCalls& host) {
  std::error_code waited;
  co_await listener.async_wait(stream_protocol::acceptor::wait_read,
                               asio::redirect_error(asio::use_awaitable, waited));
  LoopEvent event;
  take_when_ready(waited, listener, host, event);
  co_return event;
}

// Both waits run; `accept_first` only orders their start, which decides
// nothing but which one a tie would favour. Only a readable listener is
// waited for, so a connection is never taken by the losing branch.
asio::awaitable<LoopEvent> accept_or_collect(stream_protocol::acceptor& listener,
                                             qv_platform::HostCalls& host,
                                             const ClientTaskSet& tasks, bool accept_first) {
  const auto executor = co_await asio::this_coro::executor;
  const auto finished = [&] {
    return asio::co_spawn(
        executor, tasks.wait_finished(std::chrono::steady_clock::time_point::max()), deferred);
  };
  const auto readable = [&] {
    return listener.async_wait(stream_protocol::acceptor::wait_read, deferred);
  };
  LoopEvent event;
  const auto keep = [&](std::error_code waited, const std::exception_ptr& thrown, bool found) {
    take_when_ready(waited, listener, host, event);
    // The group returns once both branches have ended, the loser by cancellation, so a task that
    // finished in the same turn as a connection is reported along with it.
    event.task_finished = !thrown && found;
  };
  if (accept_first) {
    // Results come in the order the operations were listed, so the two branches unpack them
    // differently.
    auto [order, waited, thrown, found] = co_await make_parallel_group(readable(), finished())
                                              .async_wait(wait_for_one(), asio::use_awaitable);
    (void)order;
    keep(waited, thrown, found);
  } else {
    auto [order, thrown, found, waited] = co_await make_parallel_group(finished(), readable())
                                              .async_wait(wait_for_one(), asio::use_awaitable);
    (void)order;
    keep(waited, thrown, found);
  }
  co_return event;
}

// A client task: one connection served, its outcome logged. An abort that
// reaches it while it waits ends it without a word. Its slot, kept in the
// task's frame, is given back when the task ends.
asio::awaitable<void> serve_client(stream_protocol::socket stream,
                                   std::shared_ptr<DaemonState> state,
                                   ActiveSessionsHandle active_sessions, ShutdownToken token,
                                   BodyBudget bodies, std::uint32_t connection_count,
                                   [[maybe_unused]] ConnectionQuota::Slot slot,
                                   ClosingShare share) {
  const auto served = co_await handle_client(
      std::move(stream), std::move(state), std::move(active_sessions), std::move(token),
      std::move(bodies), ClientReceiveLimits{}, std::move(share));
  // An abort can surface as a failed request, which is not to be logged as a client error.
  // Returning normally is enough: the task set remembers the abort and reports the task as
  // aborted.
  if (cancelled(co_await asio::this_coro::cancellation_state))
    co_return;
  if (!served) {
    // The failure ends here: the task itself counts as completed, so run() does not log it a
    // second time.
    QV_ERROR(log_targets::kServer, "Error handling client", {"operation", "handle_client"},
             {"error", served.error().with_causes()}, {"connection_count", connection_count});
  } else {
    QV_DEBUG(log_targets::kServer, "Client connection handled successfully",
             {"operation", "handle_client"}, {"connection_count", connection_count});
  }
}

std::string over_quota_text(ConnectionQuota::PeerUid uid, std::size_t limit) {
  return "too many open connections from " +
         (uid ? "uid " + std::to_string(*uid) : std::string("a peer without credentials")) +
         " (at most " + std::to_string(limit) + "); connection refused";
}

// Answers a connection over its user's quota without reading its request
// (what it sent is only taken to be dropped). The answer fits an empty
// socket buffer, so one write that never waits gets it out; a peer that has
// already gone just misses it.
void refuse_over_quota(stream_protocol::socket socket, ConnectionQuota::PeerUid uid,
                       std::size_t limit, const ClosingShare& share,
                       std::uint32_t connection_count) {
  const std::string refusal = over_quota_text(uid, limit);
  QV_WARN(log_targets::kServer, "Refused connection: peer holds too many open connections",
          {"operation", "connection_quota_exceeded"},
          {"peer_uid", uid ? std::to_string(*uid) : std::string("none")}, {"limit", limit},
          {"connection_count", connection_count});
  const qv_ssz::Bytes encoded = types::as_ssz_bytes(types::error_reply(refusal));
  const auto header =
      qv_ssz::encode_frame_header(encoded.size(), types::kDaemonReplyFrameFormat.order);
  const std::array buffers{asio::buffer(header.data(), header.size()),
                           asio::buffer(encoded.data(), encoded.size())};
  std::error_code ignored;
  // Without this the blocking write could stall the accept loop, which calls this function
  // directly, for as long as the peer does not read.
  socket.non_blocking(true, ignored);
  asio::write(socket, buffers, ignored);
  take_what_is_left(socket, share);
}

// Unreadable credentials give an empty uid, which the quota and the shares treat as a key of its
// own, apart from uid 0.
ConnectionQuota::PeerUid peer_uid_of(stream_protocol::socket& socket) {
  const auto peer = qv_platform::peer::getpeereid(socket.native_handle());
  if (!peer)
    return std::nullopt;
  return peer->effective_uid;
}

}  // namespace

// State shared by the server object and its running coroutines. run() and shutdown() copy the
// pointer into their frames, so moving or destroying the server does not take it from under them.
struct DaemonServer::Impl {
  // Members are initialised in the order they are declared, which matters here: `active_sessions`
  // reads `options` and `state`, and the quota and the budget read `options`. The parameters have
  // other names, so these initialisers read the members and not the arguments already moved from.
  Impl(const asio::any_io_executor& executor, std::filesystem::path path,
       stream_protocol::acceptor acceptor, std::shared_ptr<DaemonState> daemon_state,
       DaemonServerOptions server_options)
      : socket_path(std::move(path)),
        listener(std::move(acceptor)),
        state(std::move(daemon_state)),
        options(std::move(server_options)),
        active_sessions(
            options.active_sessions
                ? options.active_sessions
                : ActiveSessions::create({.host = state->options().runner.host_handle()})),
        client_tasks(executor),
        shutdown_token(executor),
        connections(options.max_connections_per_uid),
        bodies(options.body_bytes_per_uid) {}

  std::filesystem::path socket_path;
  // Empty once run() has taken it.
  std::optional<stream_protocol::acceptor> listener;
  std::shared_ptr<DaemonState> state;
  DaemonServerOptions options;
  ActiveSessionsHandle active_sessions;
  ClientTaskSet client_tasks;
  ShutdownToken shutdown_token;
  ConnectionQuota connections;
  ClosingShares closing_shares;
  BodyBudget bodies;
};

std::expected<DaemonServer, qv_base::ErrorChain> DaemonServer::create(
    const asio::any_io_executor& executor, std::filesystem::path socket_path,
    std::shared_ptr<DaemonState> state, DaemonServerOptions options) {
  // `options.host` must be set: it is dereferenced here, in run() and in shutdown().
  auto listener = prepare_listening_socket(executor, socket_path, *options.host);
  if (!listener)
    return std::unexpected(listener.error());
  return DaemonServer(std::make_shared<Impl>(executor, std::move(socket_path), *std::move(listener),
                                             std::move(state), std::move(options)));
}

DaemonServer::DaemonServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
DaemonServer::DaemonServer(DaemonServer&&) noexcept = default;
DaemonServer& DaemonServer::operator=(DaemonServer&&) noexcept = default;
// A moved-from server has no Impl. The abort is a request: tasks still running own their share of
// the state and end later by themselves.
DaemonServer::~DaemonServer() {
  if (impl_)
    impl_->client_tasks.abort_all();
}

const std::filesystem::path& DaemonServer::socket_path() const noexcept {
  return impl_->socket_path;
}

const ActiveSessionsHandle& DaemonServer::active_sessions() const noexcept {
  return impl_->active_sessions;
}

std::size_t DaemonServer::client_task_count() const noexcept {
  return impl_->client_tasks.size();
}

// Runs until its caller cancels it, and can run once: the listener is moved into this frame, so a
// second call finds none and returns an error. Failures of single connections or tasks are logged
// and do not end the loop.
asio::awaitable<ModeResult> DaemonServer::run() {
  const std::shared_ptr<Impl> impl = impl_;
  QV_DEBUG(log_targets::kServer, "Starting server run loop", {"operation", "server_run_start"});
  if (!impl->listener)
    co_return std::unexpected(qv_base::ErrorChain("Server not initialized"));
  stream_protocol::acceptor listener = std::move(*impl->listener);
  impl->listener.reset();
  QV_DEBUG(log_targets::kServer, "Unix listener turned into a stream of incoming connections",
           {"operation", "server_listener_stream_created"});
  QV_INFO(log_targets::kServer, "QV filesystem snapshots daemon started. Press Ctrl+C to stop.",
          {"operation", "server_running"});

  // accept4 must never block the runtime thread on a connection that went.
  std::error_code unblocked;
  listener.non_blocking(true, unblocked);
  qv_platform::HostCalls& host = *impl->options.host;
  const AsyncPause pause = impl->options.timing.pause ? impl->options.timing.pause : pause_on_timer;
  std::minstd_rand random(std::random_device{}());
  std::uint32_t connection_count = 0;
  for (;;) {
    // Not a conditional expression: g++ 12 destroys the result of a
    // co_await inside one twice.
    LoopEvent event;
    // With no client task there is nothing a wait for finished ones could report, and new tasks
    // come from this loop alone.
    if (impl->client_tasks.empty()) {
      event = co_await accept_alone(listener, host);
    } else {
      const bool accept_first = (random() & 1U) != 0;
      event = co_await accept_or_collect(listener, host, impl->client_tasks, accept_first);
    }
    // The caller stopped waiting for the run: the listener closes with
    // this frame, and a connection accepted in the same turn with it.
    if (cancelled(co_await asio::this_coro::cancellation_state))
      co_return ModeResult{};
    // A close that could get no thread waits open until one starts; each
    // turn of the loop is a chance that one can again, whether or not its
    // user ever closes anything more, and so is each tick of a timer that
    // runs while any wait, for a daemon that has no other turn.
    if (impl->closing_shares.retry_held_back() > 0) {
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      // The Impl and the pause are passed as arguments and not captured: the coroutine frame keeps
      // its parameters, while the lambda object is gone at the end of this statement. Another one
      // started on a later turn returns at once while the first is still at work.
      asio::co_spawn(
          executor,
          [](std::shared_ptr<Impl> kept, AsyncPause waits) -> asio::awaitable<void> {
            co_await kept->closing_shares.retry_held_back_until_none(
                std::move(waits), kept->options.timing.held_close_retry, kept->shutdown_token);
          }(impl, pause),
          asio::detached);
    }

    // Handled before the connection, as one event may bring both. One task is collected a turn; if
    // more have finished, the next wait reports them without delay.
    if (event.task_finished) {
      if (auto ended = impl->client_tasks.try_collect();
          ended && ended->ending != TaskEnding::completed) {
        QV_ERROR(log_targets::kServer, "Client handler task failed",
                 {"operation", "handle_client_join"},
                 {"error", ended->ending == TaskEnding::aborted ? std::string("task was cancelled")
                                                                : ended->failure});
      }
    }
    if (!event.accepted)
      continue;
    ++connection_count;
    auto& [error, socket] = *event.accepted;
    if (error) {
      QV_WARN(log_targets::kServer, "Error accepting connection",
              {"operation", "accept_connection"}, {"error", qv_base::os_error_text(error)},
              {"connection_count", connection_count});
      // An error such as EMFILE leaves the connection in the queue and the listener readable, so
      // without a pause the loop would spin on it.
      co_await pause(impl->options.timing.accept_error_pause);
      continue;
    }
    const ConnectionQuota::PeerUid uid = peer_uid_of(socket);
    // Taken ahead of the slot because a refusal needs the share as well.
    ClosingShare share = impl->closing_shares.share_of(uid);
    auto slot = impl->connections.take(uid);
    if (!slot) {
      refuse_over_quota(std::move(socket), uid, impl->connections.per_uid(), share,
                        connection_count);
      continue;
    }
    QV_DEBUG(log_targets::kServer, "Accepted new client connection, spawning handler",
             {"operation", "server_accept_connection"}, {"connection_count", connection_count});
    // The slot moves into the task's frame, so the place stays taken until that frame is
    // destroyed. The state goes along as a shared pointer, so the task may outlive the server.
    impl->client_tasks.spawn(serve_client(std::move(socket), impl->state, impl->active_sessions,
                                          impl->shutdown_token, impl->bodies, connection_count,
                                          *std::move(slot), std::move(share)));
  }
}

// Collects client tasks until none is left (true) or `timeout` has passed (false). Failed tasks
// are added to `failures`; aborted ones are not, as an abort is what shutdown() asked for. Tasks
// left over stay in the set for the next stage.
asio::awaitable<bool> DaemonServer::drain_client_tasks(std::chrono::nanoseconds timeout,
                                                       std::vector<std::string>& failures) {
  const std::shared_ptr<Impl> impl = impl_;
  // Set once for all rounds, so tasks ending one by one do not extend the wait. With a timeout of
  // 0, tasks already finished are still collected.
  const auto deadline = deadline_after(timeout);
  for (;;) {
    while (auto ended = impl->client_tasks.try_collect()) {
      if (ended->ending == TaskEnding::failed)
        failures.push_back("client handler task failed: " + ended->failure);
    }
    // The finished tasks have just been collected, so an empty set means nothing is running
    // either.
    if (impl->client_tasks.empty())
      co_return true;
    if (!co_await impl->client_tasks.wait_finished(deadline))
      co_return false;
  }
}

// A step that reports a failure does not stop the later ones: the failures are gathered and
// returned as one error. The tasks first get time to end by themselves, then the sessions are
// stopped, and the transports and the socket file go last, after the tasks have drained or been
// given up.
asio::awaitable<ModeResult> DaemonServer::shutdown() {
  const std::shared_ptr<Impl> impl = impl_;
  const ServerTiming& timing = impl->options.timing;
  const std::string path_text = impl->socket_path.string();
  QV_INFO(log_targets::kServer, "Shutting down daemon", {"operation", "shutdown"});
  QV_DEBUG(log_targets::kServer, "Starting shutdown cleanup", {"operation", "shutdown_cleanup"},
           {"socket_path", path_text});
  impl->state->begin_shutdown();
  impl->shutdown_token.cancel();

  std::vector<std::string> failures;
  bool drained = co_await drain_client_tasks(timing.first_drain, failures);
  if (!drained) {
    QV_WARN(log_targets::kServer,
            "Client handlers are still processing requests; waiting for active sessions before "
            "aborting them",
            {"operation", "shutdown_wait_active_clients"},
            {"remaining", impl->client_tasks.size()});
  }

  // Called even when the tasks have drained, as sessions are tracked apart from them. Tasks that
  // remain get a second drain afterwards, so one that was held up by its session can still end
  // without an abort.
  if (auto stopped = co_await impl->active_sessions->shutdown(timing.session_grace); !stopped)
    failures.push_back("failed to stop active sandbox sessions: " + stopped.error().with_causes());

  // Skipped when the first drain succeeded. Otherwise the stages add up: with drains of 5, 10 and
  // 2 s, a stuck task holds shutdown() for 17 s besides the time the sessions take.
  if (!drained && !co_await drain_client_tasks(timing.second_drain, failures)) {
    QV_WARN(log_targets::kServer, "Client handlers did not drain before timeout; aborting them",
            {"operation", "shutdown_abort_clients"}, {"remaining", impl->client_tasks.size()});
    impl->client_tasks.abort_all();
    // An abort takes effect at a task's next wait, so it gets time to arrive; a task that is still
    // busy then is reported and left behind.
    if (!co_await drain_client_tasks(timing.abort_drain, failures)) {
      failures.push_back(std::to_string(impl->client_tasks.size()) +
                         " client handler task(s) remained after abort timeout");
    }
  }

  auto stopped_transports =
      co_await stop_quorvelfs_transports(*impl->state, impl->options.stop_transports);
  if (!stopped_transports)
    failures.push_back(stopped_transports.error().with_causes());

  qv_platform::HostCalls& host = *impl->options.host;
  // A socket file that is already gone is no failure.
  if (host.stat(impl->socket_path)) {
    QV_DEBUG(log_targets::kServer, "Removing socket file", {"operation", "shutdown_remove_socket"},
             {"socket_path", path_text});
    if (auto removed = host.unlink(impl->socket_path); !removed) {
      failures.push_back("failed to remove daemon socket " + path_text + ": " +
                         qv_base::os_error_text({removed.error().code, std::system_category()}));
    } else {
      QV_DEBUG(log_targets::kServer, "Socket file removed successfully",
               {"operation", "shutdown_socket_removed"}, {"socket_path", path_text});
    }
  } else {
    QV_DEBUG(log_targets::kServer, "Socket file not found during shutdown",
             {"operation", "shutdown_socket_not_found"}, {"socket_path", path_text});
  }

  if (!failures.empty())
    co_return std::unexpected(qv_base::ErrorChain(joined(failures)));
  QV_DEBUG(log_targets::kServer, "Daemon shutdown completed successfully",
           {"operation", "shutdown_complete"});
  co_return ModeResult{};
}

}  // namespace qv_fs_snapshots_daemon::server
