/*
 * Keeps a per-thread queue of watchers whose inputs changed and rechecks them in that order when
 * run_change_watchers is called. The queued_ flag mirrors membership in the queue, so a watcher
 * stands there at most once.
 */
#include "qv_platform/ui/change_watcher.hpp"

#include <algorithm>
#include <deque>

#include "qv_trace/trace.hpp"

namespace qv_platform::ui {

namespace {

constexpr int kMaxChecksPerRun = 10'000;

// Watchers queued on this thread, in the order their inputs changed.
thread_local std::deque<detail::QueuedWatcher*> queued_watchers;

}  // namespace

namespace detail {

void QueuedWatcher::mark_dirty() {
  if (queued_)
    return;
  queued_ = true;
  queued_watchers.push_back(this);
}

QueuedWatcher::~QueuedWatcher() {
  // The queue holds raw pointers, so a watcher must leave it before it dies.
  if (queued_)
    std::erase(queued_watchers, this);
}

}  // namespace detail

void run_change_watchers() {
  for (int checks = 0; !queued_watchers.empty(); ++checks) {
    if (checks == kMaxChecksPerRun) {
      QV_WARN("qv_platform::ui",
              "change watchers keep changing each other; the rest run on the next pass",
              {"queued", queued_watchers.size()});
      return;
    }
    detail::QueuedWatcher* watcher = queued_watchers.front();
    queued_watchers.pop_front();
    // Cleared before the recheck, so that a change made during it can queue this watcher again;
    // the watcher is not touched afterwards.
    watcher->queued_ = false;
    watcher->recheck();
  }
}

}  // namespace qv_platform::ui
