/*
 * Keeps the registry of running sandbox sessions by pid, the number of places each uid holds, and
 * the chroots to remove when sessions end. A caller reserves a place, receives it as a SessionSlot
 * and passes it to register_session, after which the session owns it; a slot dropped earlier gives
 * the place back by itself. Unregistering frees or returns the place and starts the chroot's
 * removal in the background. Sessions and places share one mutex and chroots have another, and the
 * two are not held together.
 */
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <exception>
#include <utility>
#include <vector>

#include "log_targets.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
// Emptying the source's registry reference leaves one owner for the place; the uid left behind
// there has no effect.
SessionSlot::SessionSlot(SessionSlot&& other) noexcept
    : sessions_(std::exchange(other.sessions_, {})), uid_(other.uid_) {}

SessionSlot& SessionSlot::operator=(SessionSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far must go back before it is overwritten, or it would stay counted
    // forever. The self-assignment test keeps a slot from giving up its own place.
    give_back();
    sessions_ = std::exchange(other.sessions_, {});
    uid_ = other.uid_;
  }
  return *this;
}

SessionSlot::~SessionSlot() {
  give_back();
}

void SessionSlot::give_back() noexcept {
  // Taking the reference out first makes a second call do nothing. If the registry is already
  // gone, lock() returns null and there is nothing to count down.
  if (const auto sessions = std::exchange(sessions_, {}).lock())
    sessions->release(uid_);
}

// The registry has to be owned by a shared_ptr, since slots refer back to it through
// weak_from_this().
std::shared_ptr<ActiveSessions> ActiveSessions::create(ActiveSessionsOptions options) {
  return std::shared_ptr<ActiveSessions>(new ActiveSessions(std::move(options)));
}

// The queues are built from `options_`, not from the moved-from parameter, so `options_` must be
// declared before `cleanups_` in the class.
ActiveSessions::ActiveSessions(ActiveSessionsOptions options)
    : options_(std::move(options)),
      cleanups_(CleanupQueues::create(
          {.run_detached = options_.run_detached, .per_uid = options_.cleanups_per_uid})) {}

std::optional<SessionSlot> ActiveSessions::reserve(std::uint32_t uid, std::size_t limit) {
  const std::scoped_lock lock(sessions_mutex_);
  // Looking up an unknown uid inserts a count of 0. With a limit of 0 that entry is erased again,
  // so refused uids leave nothing behind.
  std::size_t& held = places_[uid];
  if (held >= limit) {
    if (held == 0)
      places_.erase(uid);
    return std::nullopt;
  }
  ++held;
  return SessionSlot(weak_from_this(), uid);
}

// The caller must hold sessions_mutex_. An entry that reaches 0 is erased, and a uid without an
// entry is ignored.
void ActiveSessions::release_locked(std::uint32_t uid) {
  if (const auto held = places_.find(uid); held != places_.end() && --held->second == 0)
    places_.erase(held);
}

void ActiveSessions::release(std::uint32_t uid) {
  const std::scoped_lock lock(sessions_mutex_);
  release_locked(uid);
}

void ActiveSessions::register_session(std::uint32_t pid, std::optional<ChrootToTrack> chroot,
                                      std::optional<SessionSlot> slot) {
  {
    const std::scoped_lock lock(sessions_mutex_);
    std::optional<std::uint32_t> owner;
    // A slot of this registry passes its place to the session: the slot no
    // longer gives it back.
    if (slot && slot->sessions_.lock().get() == this) {
      slot->sessions_.reset();
      owner = slot->uid();
    }
    // A pid registered again takes over the existing entry, and the place of its former owner goes
    // back. If uid 1000 held one place for this pid and reserved a second, its count returns from
    // 2 to 1.
    const auto [entry, inserted] = sessions_.try_emplace(pid, owner);
    if (!inserted) {
      if (entry->second)
        release_locked(*entry->second);
      entry->second = owner;
    }
  }
  if (chroot) {
    const std::scoped_lock lock(chroots_mutex_);
    chroots_.insert_or_assign(pid, std::make_shared<const ChrootToTrack>(*std::move(chroot)));
  }
  QV_DEBUG(log_targets::kServer, "Active session registered", {"operation", "session_registered"},
           {"pid", pid});
}

void ActiveSessions::unregister(std::uint32_t pid) {
  // The place goes back as the slot goes, once the lock is no longer held.
  (void)unregister_keeping_place(pid);
}

// Ends the session but hands its place to the caller, so the uid's count stays up until the
// returned slot is destroyed. Empty if the pid is unknown or had no place.
std::optional<SessionSlot> ActiveSessions::unregister_keeping_place(std::uint32_t pid) {
  std::optional<SessionSlot> place;
  {
    const std::scoped_lock lock(sessions_mutex_);
    if (const auto found = sessions_.find(pid); found != sessions_.end()) {
      if (found->second)
        place = SessionSlot(weak_from_this(), *found->second);
      sessions_.erase(found);
    }
  }
  std::optional<TrackedChroot> tracked;
  {
    const std::scoped_lock lock(chroots_mutex_);
    if (const auto found = chroots_.find(pid); found != chroots_.end()) {
      // Only the entry is taken out under the lock; the removal starts after it is released.
      tracked = std::move(found->second);
      chroots_.erase(found);
    }
  }
  if (tracked)
    remove_in_background(pid, *std::move(tracked));
  QV_DEBUG(log_targets::kServer, "Active session unregistered",
           {"operation", "session_unregistered"}, {"pid", pid});
  return place;
}

void ActiveSessions::remove_in_background(std::uint32_t pid, TrackedChroot chroot) {
  const auto removal_failed = [pid](const std::filesystem::path& path, const std::string& error) {
    QV_WARN(log_targets::kServer, "Failed to clean up chroot directory (will retry later)",
            {"operation", "chroot_cleanup_failed"}, {"pid", pid}, {"chroot_path", path.string()},
            {"error", error});
  };
  const std::filesystem::path& path = chroot->chroot.canonical;
  try {
    // The task captures copies and not `this`, so it does not reach back into the registry while
    // it runs.
    cleanups_->start(chroot->requester_uid, [pid, chroot, host = options_.host, removal_failed] {
      const std::filesystem::path& path = chroot->chroot.canonical;
      // A throw during the removal is logged as a failed cleanup and does not leave the task.
      try {
        const auto removed = remove_chroot_tree(chroot->chroot, chroot->requester_uid, *host);
        if (!removed) {
          removal_failed(path, removed.error().with_causes());
          return;
        }
        QV_INFO(log_targets::kServer, "Cleaned up chroot directory",
                {"operation", "chroot_cleanup_success"}, {"pid", pid},
                {"chroot_path", path.string()});
      } catch (const std::exception&) {
        removal_failed(path, "background task failed");
      }
    });
  } catch (const std::exception&) {
    // No thread could be started for the removal.
    removal_failed(path, "background task failed");
  }
}

// Counts registered sessions only; places reserved but not yet registered are not included.
std::size_t ActiveSessions::count() const {
  const std::scoped_lock lock(sessions_mutex_);
  return sessions_.size();
}

std::size_t ActiveSessions::unfinished_cleanups() const {
  return cleanups_->unfinished();
}

std::optional<std::filesystem::path> ActiveSessions::tracked_chroot(std::uint32_t pid) const {
  const std::scoped_lock lock(chroots_mutex_);
  const auto found = chroots_.find(pid);
  if (found == chroots_.end())
    return std::nullopt;
  return found->second->chroot.canonical;
}

asio::awaitable<std::expected<void, qv_base::ErrorChain>> ActiveSessions::shutdown(
    std::chrono::nanoseconds grace_period) {
  const std::size_t active = count();
  if (active == 0)
    co_return std::expected<void, qv_base::ErrorChain>{};
  QV_INFO(log_targets::kServer, "Waiting for active sandbox sessions to complete",
          {"operation", "shutdown_wait_sessions"}, {"active_sessions", active},
          {"wait_limit", qv_base::duration_debug_text(grace_period)});

  const auto deadline = std::chrono::steady_clock::now() + grace_period;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  // Polls the count, so sessions ending early cut the wait short. The last sleep is not trimmed to
  // the deadline and may pass it by up to one poll interval.
  while (count() != 0 && std::chrono::steady_clock::now() < deadline) {
    poll.expires_after(options_.shutdown_poll_interval);
    std::error_code ignored;
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // The pids are copied out because unregister() below locks the same mutex and erases from the
  // map.
  std::vector<std::uint32_t> remaining;
  {
    const std::scoped_lock lock(sessions_mutex_);
    for (const auto& [pid, owner] : sessions_)
      remaining.push_back(pid);
  }
  if (remaining.empty()) {
    QV_INFO(log_targets::kServer, "All active sandbox sessions completed gracefully",
            {"operation", "shutdown_sessions_completed"});
    co_return std::expected<void, qv_base::ErrorChain>{};
  }
  QV_WARN(log_targets::kServer, "Session grace period expired; killing remaining processes",
          {"operation", "shutdown_kill_remaining_sessions"},
          {"remaining_sessions", remaining.size()});
  std::string failures;
  for (const std::uint32_t pid : remaining) {
    const auto killed = options_.host->kill(static_cast<pid_t>(pid), SIGKILL);
    // ESRCH means the process had already gone, which is not recorded as a failure.
    if (killed) {
      QV_INFO(log_targets::kServer, "Killed remaining sandbox session",
              {"operation", "shutdown_kill_session"}, {"pid", pid});
    } else if (killed.error().code != ESRCH) {
      if (!failures.empty())
        failures += "; ";
      failures += "failed to kill sandbox session " + std::to_string(pid) + ": " +
                  qv_base::os_error_text({killed.error().code, std::system_category()});
    }
    // Runs after a failed kill too, so every remaining pid leaves the registry and its chroot is
    // queued for removal.
    unregister(pid);
  }
  if (!failures.empty())
    co_return std::unexpected(std::move(failures));
  co_return std::expected<void, qv_base::ErrorChain>{};
}

}  // namespace qv_fs_snapshots_daemon::server
