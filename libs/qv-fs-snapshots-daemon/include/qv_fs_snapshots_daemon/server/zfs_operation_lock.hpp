#pragma once
// The lock that makes the owned and exact ZFS requests run one after
// another across all clients: an allocation's identity checks and creation,
// a release, or a renewal's checks and writes are never interleaved with
// another's. It guards no data of its own.
//
//   const ZfsOperationLock::Hold hold = co_await lock.acquire();
//   ... checks and `zfs` commands ...
//   // released when `hold` goes, also when the task is cancelled meanwhile
//
// Waiters get the lock in the order they asked for it; a waiter cancelled
// before its turn leaves the queue without taking it. There is no time
// limit. The lock binds itself to the runtime of its first acquisition and
// must not outlive it.

#include <asio/awaitable.hpp>

#include <memory>

namespace qv_fs_snapshots_daemon::server {

class ZfsOperationLock {
 public:
  // Holds the lock until destroyed.
  class Hold {
   public:
    Hold(Hold&&) noexcept;
    Hold& operator=(Hold&&) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class ZfsOperationLock;
    struct Held;
    explicit Hold(std::unique_ptr<Held> held) noexcept;
    std::unique_ptr<Held> held_;
  };

  ZfsOperationLock();
  ZfsOperationLock(const ZfsOperationLock&) = delete;
  ZfsOperationLock& operator=(const ZfsOperationLock&) = delete;
  ~ZfsOperationLock();

  [[nodiscard]] asio::awaitable<Hold> acquire();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv_fs_snapshots_daemon::server
