#pragma once
// Closing descriptors another process handed over without ever waiting on
// what they refer to. A regular file's close calls into its file system,
// and some ask someone else at every close, not only the last: a FUSE
// file's close waits for its server's answer to FLUSH, which a peer serving
// its own mount need never give (NFS and SMB files wait on their servers
// alike). Sockets arrive never lingering (socket_rights.hpp); they and
// pipes close here and now, and everything else on a closing thread of the
// party that handed it over, so that only it waits: telling a terminal or a
// directory from a file would take a call its file system may answer late.
// A Unix socket is everything else: its queue may hold descriptors still in
// flight, which its close releases, a lingering socket among them.
//
// Each party closes on threads of its own (its ClosingTally's): a party
// whose closes never end holds its own threads, never another's. Each such
// descriptor's close(2) starts at once, on a free thread of its party's or
// on one more started for it: Linux takes the descriptor out of the table
// before it asks the file system to flush, so a close that never ends still
// leaves nothing behind for a later fork to inherit (whose exec would close
// that copy too, and wait as long). Only past its party's most threads, or
// while no thread can be started, does a descriptor wait, still open, for
// one of them to be free: none ever closes on the caller's thread. Whoever
// hands over descriptors on another's behalf bounds that party by what it
// counts on the party's tally, and stops taking more from it while too
// many wait.
//
//   qv_platform::close_without_waiting(received.descriptors);   // all closed or on their way
//   auto peer_tally = std::make_shared<qv_platform::ClosingTally>(most);
//   qv_platform::close_without_waiting(received.descriptors, peer_tally);
//   if (peer_tally->waiting() >= limit) ...;   // take nothing more from that peer for now

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

// The most threads a party closes on when nothing tighter is known of it:
// a whole message's worth of descriptors (Linux passes at most 253 in one)
// starts closing at once, and its threads' stacks take 16 MiB of address
// space at most, little of it ever touched.
inline constexpr std::size_t kMostClosingThreadsOfAParty = 256;

// The stack of a closing thread: it only ever waits in close(2).
inline constexpr std::size_t kClosingThreadStackBytes = 64 * 1024;

// One party's closes and the threads that make them. How many descriptors
// it handed over are set aside to close and not closed yet, counted from
// when they are set aside until each close(2) returns; what closes at once
// is never counted. Held through a shared_ptr: its threads keep it alive
// while they run. Read from any thread.
class ClosingTally : public std::enable_shared_from_this<ClosingTally> {
 public:
  explicit ClosingTally(std::size_t most_threads = kMostClosingThreadsOfAParty) noexcept
      : most_threads_(most_threads == 0 ? 1 : most_threads) {}
  ClosingTally(const ClosingTally&) = delete;
  ClosingTally& operator=(const ClosingTally&) = delete;
  // What is still held back goes to the unclaimed party: closing it here
  // could wait as long as its file system likes.
  ~ClosingTally();

  [[nodiscard]] std::size_t waiting() const;
  // The threads this party closes on now, waiting in close(2) or free.
  [[nodiscard]] std::size_t threads() const;
  [[nodiscard]] std::size_t most_threads() const noexcept { return most_threads_; }

  // A descriptor that is readable once one of this party's closes ended
  // since clear_closed_signal() last ran, for an event loop to wait on
  // instead of asking waiting() again and again. Made on the first call and
  // owned by the tally (never close it); the error is eventfd's.
  [[nodiscard]] std::expected<int, std::error_code> closed_signal();
  void clear_closed_signal() noexcept;

  // How many of waiting() are still open, waiting for a thread to take
  // them.
  [[nodiscard]] std::size_t held_back() const;
  // Hands what is held back to threads of this party, where one is free
  // or can be started now: for whoever learns that threads may start again
  // (a timer, say), since a party that never closes again would otherwise
  // keep them open for ever. How many are still held back.
  std::size_t retry_held_back() noexcept;

  // The party of whatever is handed over for no party in particular.
  [[nodiscard]] static const std::shared_ptr<ClosingTally>& unclaimed();

 private:
  friend class ClosingThreads;
  struct FreeThread;

  const std::size_t most_threads_;
  mutable std::mutex mutex_;
  std::size_t waiting_ = 0;
  std::size_t threads_ = 0;
  // Threads done with their close that may take another; each node lives
  // on its own thread's stack.
  FreeThread* free_ = nullptr;
  // Descriptors no thread of this party could take: past most_threads_, or
  // while no thread could be started. Bounded by whoever counts waiting().
  std::deque<qv_base::UniqueFd> held_back_;
  qv_base::UniqueFd closed_signal_;
};

// Takes every descriptor out of `fds` (each is left empty) and closes it
// without the calling thread waiting on a file system, on `tally`'s threads
// (the unclaimed party's when none is given). Where no closing thread of
// the party is free and none can be started (the host or the service out
// of tasks), a descriptor waits open, counted on the tally, until the
// party's next thread frees or starts: never here, whose caller may be
// serving everyone else.
void close_without_waiting(std::span<qv_base::UniqueFd> fds,
                           const std::shared_ptr<ClosingTally>& tally = nullptr) noexcept;

}  // namespace qv_platform
