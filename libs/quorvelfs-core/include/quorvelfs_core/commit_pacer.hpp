#pragma once
// When the background committer makes its next pass. The committer asks
// before every pass; stopping ends the wait at once, so shutting an engine
// down never waits out an interval.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvelfs_core {

class CommitPacer {
 public:
  virtual ~CommitPacer() = default;

  // Blocks until the next pass is due: true then, false once stopped.
  virtual bool wait_for_next_pass() = 0;
  // Ends the current wait and every later one; may be called from any
  // thread, more than once.
  virtual void stop() = 0;
};

// A pass once `interval` has gone by since the wait began; spurious wake-ups
// wait again for the rest of it.
class IntervalPacer final : public CommitPacer {
 public:
  explicit IntervalPacer(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  bool wait_for_next_pass() override;
  void stop() override;

 private:
  const std::chrono::steady_clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// No background passes: what the engine holds is committed only when its
// owner asks (a snapshot, a flush, the engine's end). Measurements and crash
// tests use it to decide exactly which work each commit carries.
class OnDemandPacer final : public CommitPacer {
 public:
  bool wait_for_next_pass() override;
  void stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
};

}  // namespace quorvelfs_core
