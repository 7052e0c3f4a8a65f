#include "qv_platform/close_without_waiting.hpp"

#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv_platform {
namespace {

// Whether closing `fd` ends without calling into a file system that may
// wait: what fstat cannot tell is taken as one that may.
bool closes_at_once(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return false;
  return S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) ||
         S_ISDIR(status.st_mode);
}

// A descriptor whose close may wait, counted on its party's tally, if any,
// until it is closed, wherever that happens.
class SetAside {
 public:
  SetAside(qv_base::UniqueFd fd, std::shared_ptr<ClosingTally> tally) noexcept
      : fd_(std::move(fd)), tally_(std::move(tally)) {
    if (tally_)
      tally_->set_aside(1);
  }
  SetAside(SetAside&& other) noexcept = default;
  SetAside& operator=(SetAside&&) = delete;
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() { close(); }

  void close() noexcept {
    if (!fd_.valid())
      return;
    fd_.reset();
    if (tally_)
      tally_->closed_one();
  }

 private:
  qv_base::UniqueFd fd_;
  std::shared_ptr<ClosingTally> tally_;
};

// The descriptors waiting to be closed and the threads closing them. A
// thread ends once it finds nothing left to close; one more starts for each
// batch handed in while fewer than kMostClosingThreads run, so a batch
// never waits behind a close that may never end unless every thread does.
class Closer {
 public:
  // Never destroyed: a closing thread may still wait when the process ends.
  static Closer& instance() {
    static Closer* const closer = new Closer;
    return *closer;
  }

  // Queues `fds` for the closing threads, and starts one more if fewer
  // than the most run. False when none runs and none could be started:
  // `fds` are left to the caller, as is what found no room in the queue.
  bool take(std::vector<SetAside>& fds) noexcept {
    const std::lock_guard lock(mutex_);
    if (threads_ < kMostClosingThreads) {
      try {
        // It finds the queue once this lock is released.
        std::thread([this] { close_all_waiting(); }).detach();
        ++threads_;
      } catch (...) {
        // No thread: the running ones, if any, close these in their turn.
      }
    }
    if (threads_ == 0)
      return false;
    for (SetAside& fd : fds) {
      try {
        waiting_.push_back(std::move(fd));
      } catch (...) {
        break;
      }
    }
    return true;
  }

 private:
  Closer() = default;

  void close_all_waiting() noexcept {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
      SetAside fd = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      fd.close();  // may wait for as long as its file system decides
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::deque<SetAside> waiting_;
  std::size_t threads_ = 0;
};

}  // namespace

void close_without_waiting(std::span<qv_base::UniqueFd> fds,
                           const std::shared_ptr<ClosingTally>& tally) noexcept {
  std::vector<SetAside> may_wait;
  for (qv_base::UniqueFd& fd : fds) {
    if (!fd.valid())
      continue;
    if (closes_at_once(fd.get())) {
      fd.reset();
      continue;
    }
    try {
      may_wait.emplace_back(std::move(fd), tally);
    } catch (...) {
      fd.reset();  // no room to set it aside
    }
  }
  if (may_wait.empty())
    return;
  // What no thread took closes here, as `may_wait` goes.
  static_cast<void>(Closer::instance().take(may_wait));
}

}  // namespace qv_platform
