/*
 * Waits for a child and, when it has pipes, logs their output at the same time. The session slot
 * that comes back from unregistering is kept in the outer coroutine's frame, so the requester's
 * place is freed only when both halves are done.
 */
#include "plain_child_wait.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "../child_watch.hpp"
#include "child_output_log.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using namespace asio::experimental::awaitable_operators;

// Reaps the child and unregisters it; its place moves to `place`, which the
// caller keeps until the output has ended as well.
asio::awaitable<void> reap_keeping_place(pid_t pid, ActiveSessions& sessions,
                                         std::optional<SessionSlot>& place,
                                         const PlainChildEnd& on_end) {
  session_relay::ChildWatch watch(co_await asio::this_coro::executor, pid);
  const auto status = co_await watch.wait();
  // The system may reuse the pid once the child is reaped, so its entry goes at once, before
  // `on_end` runs.
  place = sessions.unregister_keeping_place(static_cast<std::uint32_t>(pid));
  if (on_end)
    on_end(status);
}

}  // namespace

asio::awaitable<void> wait_for_plain_child(pid_t pid, session_relay::ChildIo io,
                                           ActiveSessionsHandle sessions, PlainChildEnd on_end) {
  // Must outlive both awaits below: reap_keeping_place fills it by reference, and its destruction
  // is what ends the hold on the place.
  std::optional<SessionSlot> place;
  if (auto* pipes = std::get_if<session_relay::PipeIo>(&io)) {
    // The && waits for both to finish, whichever ends first; if one throws, the other is
    // cancelled.
    co_await (reap_keeping_place(pid, *sessions, place, on_end) &&
              log_child_output(pid, std::move(*pipes)));
  } else {
    // Without pipes there is no output to wait for, so the place goes as soon as this returns.
    co_await reap_keeping_place(pid, *sessions, place, on_end);
  }
}

}  // namespace qv_fs_snapshots_daemon::server
