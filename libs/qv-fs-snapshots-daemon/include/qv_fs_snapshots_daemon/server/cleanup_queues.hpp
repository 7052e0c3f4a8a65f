#pragma once
// Where the daemon's background clean-ups run, a few per user at once. A
// peer can make a clean-up of its own tree wait for ever (it holds a lock in
// that tree); each one then keeps a thread. Bounded per user, a peer strands
// at most a few threads however often it launches; its further clean-ups
// wait their turn behind those, and run once one of them ends. Another
// user's (root's included) have lanes of their own and are not held.
//
//   auto queues = CleanupQueues::create({});
//   queues->start(peer_uid, [tree] { remove(tree); });   // now, or in turn
//
// Every operation may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qv_fs_snapshots_daemon::server {

// Runs a job away from the caller, nothing waiting for it.
using DetachedRunner = std::function<void(std::function<void()>)>;

// Two at once: the one stuck tree a peer can make does not hold back its
// next one, and a peer that makes every one stick strands two threads, not
// one per launch.
inline constexpr std::size_t kMaxCleanupsPerUid = 2;

struct CleanupQueuesOptions {
  // qv_platform::run_detached by default: a thread of its own, which the
  // daemon's end does not wait for.
  DetachedRunner run_detached = {};
  std::size_t per_uid = kMaxCleanupsPerUid;
};

class CleanupQueues : public std::enable_shared_from_this<CleanupQueues> {
 public:
  [[nodiscard]] static std::shared_ptr<CleanupQueues> create(CleanupQueuesOptions options);

  // Runs `job` away from the caller for `uid`: at once while `uid` has fewer
  // than the bound running, else after the ones before it. Throws what the
  // runner throws when no job could be started (the job is then dropped).
  void start(std::uint32_t uid, std::function<void()> job);

  // Clean-ups started or waiting that have not ended.
  [[nodiscard]] std::size_t unfinished() const;

 private:
  explicit CleanupQueues(CleanupQueuesOptions options);

  // Runs `job`, then each of `uid`'s waiting ones, on the calling thread.
  void run_in_turn(std::uint32_t uid, std::function<void()> job);

  struct Lane {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };

  CleanupQueuesOptions options_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Lane> lanes_;
};

}  // namespace qv_fs_snapshots_daemon::server
