#pragma once
// Closing descriptors another process handed over without ever waiting on
// what they refer to. A regular file's close calls into its file system,
// and some ask someone else at every close, not only the last: a FUSE
// file's close waits for its server's answer to FLUSH, which a peer serving
// its own mount need never give (NFS and SMB files wait on their servers
// alike). Sockets arrive never lingering (socket_rights.hpp); they, pipes,
// terminals and directories close here and now, and everything else on a
// few closing threads, so that only they wait.
//
// The closing threads are shared by the whole process and never more than
// kMostClosingThreads: a peer that hands over descriptors whose close never
// ends holds those threads, not a thread per descriptor. What arrives while
// every one of them waits is queued, still open, until one is free again.
// That queue is bounded by no one here: whoever hands over descriptors on
// another's behalf counts them on that other's ClosingTally and stops taking
// more from it while too many wait.
//
//   qv_platform::close_without_waiting(received.descriptors);   // all closed or on their way
//   qv_platform::close_without_waiting(received.descriptors, peer_tally);
//   if (peer_tally->waiting() >= most) ...;   // take nothing more from that peer for now

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

// The most threads the process closes on at once.
inline constexpr std::size_t kMostClosingThreads = 4;

// How many descriptors handed over for one party are set aside to close
// and not closed yet: those waiting in the queue and those a closing thread
// is closing. What closes at once is never counted. Read from any thread.
class ClosingTally {
 public:
  [[nodiscard]] std::size_t waiting() const noexcept {
    return waiting_.load(std::memory_order_relaxed);
  }
  // For close_without_waiting alone: `count` more set aside, one closed.
  void set_aside(std::size_t count) noexcept {
    waiting_.fetch_add(count, std::memory_order_relaxed);
  }
  void closed_one() noexcept { waiting_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> waiting_{0};
};

// Takes every descriptor out of `fds` (each is left empty) and closes it
// without the calling thread waiting on a file system. Where no closing
// thread runs and none can be started, the rest close here after all.
// Those set aside count on `tally`, when given, until each is closed.
void close_without_waiting(std::span<qv_base::UniqueFd> fds,
                           const std::shared_ptr<ClosingTally>& tally = nullptr) noexcept;

}  // namespace qv_platform
