#pragma once
// One thread beside a session's request loop, serving in order the work
// posted to it. The loop is a single thread: a request answered on the thread
// that read it spares a hand-over per request, which is most of what a small
// request costs. But nothing on that thread may wait for the kernel to let go
// of something: telling the kernel to drop a file's pages waits for each page
// a read holds locked until that read is answered, and only the loop would
// answer it. Requests that may withdraw what the kernel caches are served
// here instead, and wait while the loop answers the reads they wait for.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qv_platform::fskit {

class OffLoopLane {
 public:
  OffLoopLane() : thread_([this] { run(); }) {}
  OffLoopLane(const OffLoopLane&) = delete;
  OffLoopLane& operator=(const OffLoopLane&) = delete;
  ~OffLoopLane() { finish(); }

  // Runs `work` on the lane's thread once what was posted before it ran.
  void post(std::move_only_function<void()> work) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_one();
  }

  // Runs what was posted, then ends the thread. Nothing is posted after.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    posted_.notify_one();
    if (thread_.joinable())
      thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      posted_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
      if (queue_.empty())
        return;
      std::move_only_function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::move_only_function<void()>> queue_;
  bool finishing_ = false;
  std::thread thread_;  // last, so it starts once the rest is built
};

}  // namespace qv_platform::fskit
