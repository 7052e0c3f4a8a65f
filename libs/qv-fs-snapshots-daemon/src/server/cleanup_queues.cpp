/*
 * Runs clean-up jobs through `run_detached`, in one lane per uid, with at most `per_uid` of a
 * lane's jobs running at once. start() either takes a turn for its job or leaves the job in the
 * lane's queue; whoever has a turn works that queue down in run_in_turn(), in order of arrival,
 * before giving the turn back. The mutex guards the lanes and is free while a job runs.
 */
#include "qv_fs_snapshots_daemon/server/cleanup_queues.hpp"

#include <exception>
#include <utility>

#include "log_targets.hpp"
#include "qv_platform/detached_work.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
std::shared_ptr<CleanupQueues> CleanupQueues::create(CleanupQueuesOptions options) {
  return std::shared_ptr<CleanupQueues>(new CleanupQueues(std::move(options)));
}

CleanupQueues::CleanupQueues(CleanupQueuesOptions options) : options_(std::move(options)) {
  if (!options_.run_detached)
    options_.run_detached = qv_platform::run_detached;
}

void CleanupQueues::start(std::uint32_t uid, std::function<void()> job) {
  {
    const std::scoped_lock lock(mutex_);
    Lane& lane = lanes_[uid];
    if (lane.running >= options_.per_uid) {
      // Once per stretch of waiting: a peer launching in a loop writes one
      // record, not one per launch.
      if (lane.waiting.empty()) {
        QV_WARN(log_targets::kServer, "Chroot clean-ups of this user wait for earlier ones to end",
                {"operation", "chroot_cleanup_queued"}, {"uid", uid}, {"running", lane.running});
      }
      lane.waiting.push_back(std::move(job));
      return;
    }
    ++lane.running;
  }
  // The lock is released by now, so a `run_detached` that ran the job on this very thread would
  // not deadlock in run_in_turn().
  try {
    options_.run_detached([self = shared_from_this(), uid, job = std::move(job)]() mutable {
      self->run_in_turn(uid, std::move(job));
    });
  } catch (...) {
    const std::scoped_lock lock(mutex_);
    if (const auto lane = lanes_.find(uid);
        lane != lanes_.end() && --lane->second.running == 0 && lane->second.waiting.empty())
      lanes_.erase(lane);
    throw;
  }
}

void CleanupQueues::run_in_turn(std::uint32_t uid, std::function<void()> job) {
  for (;;) {
    try {
      job();
    } catch (const std::exception&) {
      // The job reports its own failures; one escaping must not end the
      // turn of the jobs waiting behind it.
    }
    const std::scoped_lock lock(mutex_);
    const auto lane = lanes_.find(uid);
    if (lane == lanes_.end())
      return;
    if (lane->second.waiting.empty()) {
      if (--lane->second.running == 0)
        lanes_.erase(lane);
      return;
    }
    // The turn passes straight to the next job, so `running` stays as it is: with `per_uid` 2 and
    // three jobs, the third runs on whichever turn frees up first.
    job = std::move(lane->second.waiting.front());
    lane->second.waiting.pop_front();
  }
}

std::size_t CleanupQueues::unfinished() const {
  const std::scoped_lock lock(mutex_);
  std::size_t total = 0;
  for (const auto& [uid, lane] : lanes_)
    total += lane.running + lane.waiting.size();
  return total;
}

}  // namespace qv_fs_snapshots_daemon::server
