#pragma once
// A committer pacer that the test steps by hand: each pass waits until the
// test allows it, and the test can wait until the committer is back
// waiting, which means the pass before has ended. Nothing depends on time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "quorvelfs_core/commit_pacer.hpp"

namespace quorvelfs_core::testing {

class SteppedPacer final : public CommitPacer {
 public:
  // `on_destroyed` runs when the persistence layer that owns the pacer goes.
  explicit SteppedPacer(std::function<void()> on_destroyed = {})
      : on_destroyed_(std::move(on_destroyed)) {}
  ~SteppedPacer() override {
    if (on_destroyed_)
      on_destroyed_();
  }

  bool wait_for_next_pass() override {
    std::unique_lock lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || permits_ > 0; });
    if (stopped_)
      return false;
    --permits_;
    return true;
  }

  void stop() override {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // Lets one pass run, then waits until the committer waits again: the
  // pass has ended. False when that did not happen within the bound.
  [[nodiscard]] bool run_one_pass() {
    std::unique_lock lock(mutex_);
    const std::size_t before = waits_;
    ++permits_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ > before; });
  }

  // Lets one pass start without waiting for its end.
  void allow_pass() {
    const std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }

  // Waits until the committer waits for its first pass.
  [[nodiscard]] bool wait_until_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ > 0; });
  }

 private:
  std::function<void()> on_destroyed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waits_ = 0;
  std::size_t permits_ = 0;
  bool stopped_ = false;
};

}  // namespace quorvelfs_core::testing
