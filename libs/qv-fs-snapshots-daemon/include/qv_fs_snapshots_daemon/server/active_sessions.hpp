#pragma once
// The registry of the children the daemon started for clients (sandboxed
// launches, elevated runs), with the chroot directory a sandboxed child may
// leave behind. A session is registered when its child has been spawned and
// unregistered when its relay or waiter saw it end; unregistering removes a
// tracked chroot directory in the background, a few of each requester's at
// once. At shutdown the registry waits
// a grace period for the sessions to end, then kills the rest.
//
// A requester's sessions are counted from before their child is started:
// the launch takes a slot first, and a requester at its limit gets none, so
// one user cannot fill the machine with children the daemon supervises.
//
//   auto sessions = ActiveSessions::create();
//   auto slot = sessions->reserve(peer_uid, kMaxSessionsPerUid);   // none: at the limit
//   sessions->register_session(pid, ChrootToTrack{*std::move(checked), peer_uid},
//                              std::move(slot));
//   ...
//   sessions->unregister(pid);   // any number of times; gives the slot back
//   auto place = sessions->unregister_keeping_place(pid);   // or keeps it a while
//   auto stopped = co_await sessions->shutdown(std::chrono::seconds(30));
//
// Every operation may be called from any thread; each holds at most one of
// the two tables' locks at a time, and never across a wait.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_fs_snapshots_daemon/server/cleanup_queues.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// A chroot directory to remove when the session ends, with its requester's
// rights: the very directory the launch checked and the child entered, held
// until then, so a name the peer swaps meanwhile leads the removal nowhere.
struct ChrootToTrack {
  CheckedChroot chroot;
  uid_t requester_uid = 0;
};

// Enough children for every tool a user runs side by side; far below what
// the machine's process table holds.
inline constexpr std::size_t kMaxSessionsPerUid = 64;

class ActiveSessions;

// One session's place among its requester's, from before its child starts
// until the session is unregistered. One that is never registered (the
// launch failed), or handed back by unregister_keeping_place, gives its
// place back when it goes.
class SessionSlot {
 public:
  SessionSlot(SessionSlot&& other) noexcept;
  SessionSlot& operator=(SessionSlot&& other) noexcept;
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;
  ~SessionSlot();

  [[nodiscard]] std::uint32_t uid() const noexcept { return uid_; }

 private:
  friend class ActiveSessions;
  SessionSlot(std::weak_ptr<ActiveSessions> sessions, std::uint32_t uid)
      : sessions_(std::move(sessions)), uid_(uid) {}
  void give_back() noexcept;

  std::weak_ptr<ActiveSessions> sessions_;  // empty once registered or given back
  std::uint32_t uid_;
};

struct ActiveSessionsOptions {
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  // Where chroot trees are removed; a detached thread by default.
  DetachedRunner run_detached = {};
  // How many of one requester's trees are removed at once; the rest wait.
  std::size_t cleanups_per_uid = kMaxCleanupsPerUid;
  // How often shutdown looks whether the sessions have ended.
  std::chrono::milliseconds shutdown_poll_interval{100};
};

class ActiveSessions : public std::enable_shared_from_this<ActiveSessions> {
 public:
  [[nodiscard]] static std::shared_ptr<ActiveSessions> create(ActiveSessionsOptions options = {});

  // A place for one more session of `uid`, or none when `uid` already holds
  // `limit` (running sessions and slots not yet registered).
  [[nodiscard]] std::optional<SessionSlot> reserve(std::uint32_t uid, std::size_t limit);

  // Registers `pid`, which keeps `slot`'s place until it is unregistered,
  // and holds `chroot` until then.
  void register_session(std::uint32_t pid, std::optional<ChrootToTrack> chroot = std::nullopt,
                        std::optional<SessionSlot> slot = std::nullopt);

  // Forgets `pid`, gives its slot back and starts the removal of its tracked
  // chroot directory, if any (only the first call for a pid finds one).
  // Unknown ids are fine.
  void unregister(std::uint32_t pid);

  // As unregister, but the place `pid` held among its requester's sessions
  // is handed over instead of given back: the requester is still held to it
  // until the slot goes. None for an unknown pid or one that held no place.
  [[nodiscard]] std::optional<SessionSlot> unregister_keeping_place(std::uint32_t pid);

  // Waits up to `grace_period` for every session to end, then sends SIGKILL
  // to each remaining process (not its group) and unregisters it. Fails with
  // the kill failures other than "no such process", joined by "; ".
  [[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> shutdown(
      std::chrono::nanoseconds grace_period);

  [[nodiscard]] std::size_t count() const;
  // Chroot removals started or waiting their turn that have not ended; the
  // daemon does not wait for them at exit (a peer can hold one for ever).
  [[nodiscard]] std::size_t unfinished_cleanups() const;
  [[nodiscard]] std::optional<std::filesystem::path> tracked_chroot(std::uint32_t pid) const;

 private:
  explicit ActiveSessions(ActiveSessionsOptions options);

  // Shared with the removal job, which runs away from the registry.
  using TrackedChroot = std::shared_ptr<const ChrootToTrack>;

  friend class SessionSlot;

  void remove_in_background(std::uint32_t pid, TrackedChroot chroot);
  // Under sessions_mutex_: one place fewer for `uid`.
  void release_locked(std::uint32_t uid);
  void release(std::uint32_t uid);

  ActiveSessionsOptions options_;
  std::shared_ptr<CleanupQueues> cleanups_;
  mutable std::mutex sessions_mutex_;
  // Each session's pid and the uid whose slot it holds, if any.
  std::map<std::uint32_t, std::optional<std::uint32_t>> sessions_;
  // Places held per uid: registered sessions and slots not yet registered.
  std::map<std::uint32_t, std::size_t> places_;
  mutable std::mutex chroots_mutex_;
  std::map<std::uint32_t, TrackedChroot> chroots_;
};

using ActiveSessionsHandle = std::shared_ptr<ActiveSessions>;

}  // namespace qv_fs_snapshots_daemon::server
