#pragma once
// Answers held back until the kernel let go of what their requests changed
// behind another of its names. Two paths of a volume may show one tree, each
// with its own kernel inodes; a change through one is seen through the other
// at once only when the kernel drops what it keeps there before the change
// is answered. Dropping a name waits for the kernel's lock of its
// directory, which a request the kernel holds may keep until it is
// answered; so the withdrawals run beside the request loop, in order, on a
// thread of their own, and each answer goes right after its withdrawal.
//
// One wait can go on for ever: a rename from one path into the other holds
// the directory the withdrawal waits for while it waits for the one the held
// request holds. An answer whose withdrawal has not ended within `most_wait`
// therefore goes without it, which lets that rename through and the
// withdrawal end after it; nothing waits for ever.
//
//   HeldAnswers held;
//   held.hold([&] { drop_names(); }, [request] { fuse_reply_err(request, 0); });

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "off_loop_lane.hpp"

namespace qv_platform::fskit {

class HeldAnswers {
 public:
  using Work = std::move_only_function<void()>;
  using Clock = std::chrono::steady_clock;

  // Longer than any wait for a directory whose request the loop answers,
  // even a listing of tens of thousands of lower names on a loaded machine.
  static constexpr Clock::duration kMostWait = std::chrono::seconds(5);

  explicit HeldAnswers(Clock::duration most_wait = kMostWait)
      : most_wait_(most_wait), overdue_([this] { answer_overdue(); }) {}
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;
  ~HeldAnswers() { finish(); }

  // Runs `withdraw` after the withdrawals held before it, then `answer`;
  // or `answer` alone once `most_wait` passed, whichever comes first.
  // `answer` runs once, on either thread.
  void hold(Work withdraw, Work answer) {
    auto held = std::make_shared<Held>(std::move(answer), Clock::now() + most_wait_);
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(held);
    }
    changed_.notify_all();
    withdrawals_.post([this, held, withdraw = std::move(withdraw)]() mutable {
      withdraw();
      held->send();
      changed_.notify_all();
    });
  }

  // Runs every withdrawal and answer held, then ends both threads. Nothing
  // is held after.
  void finish() {
    withdrawals_.finish();
    {
      const std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_all();
    if (overdue_.joinable())
      overdue_.join();
  }

 private:
  struct Held {
    Held(Work work, Clock::time_point at) : answer(std::move(work)), due(at) {}

    void send() {
      if (!sent.exchange(true))
        answer();
    }

    Work answer;
    const Clock::time_point due;
    std::atomic<bool> sent = false;
  };

  // Answers each held answer that is due before its withdrawal ended. All
  // wait as long, so they fall due in the order they were held.
  void answer_overdue() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return finishing_ || !waiting_.empty(); });
      if (waiting_.empty())
        return;
      const std::shared_ptr<Held> first = waiting_.front();
      // Finishing, every withdrawal has ended and so every answer went.
      changed_.wait_until(lock, first->due, [&] { return finishing_ || first->sent.load(); });
      if (!finishing_ && !first->sent && Clock::now() < first->due)
        continue;
      waiting_.pop_front();
      lock.unlock();
      first->send();
      lock.lock();
    }
  }

  const Clock::duration most_wait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Held>> waiting_;  // in the order held, so by when they fall due
  bool finishing_ = false;
  OffLoopLane withdrawals_;
  std::thread overdue_;  // last, so it starts once the rest is built
};

}  // namespace qv_platform::fskit
