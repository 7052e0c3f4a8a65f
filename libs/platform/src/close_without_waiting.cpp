#include "qv_platform/close_without_waiting.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <utility>

#include "qv_platform/worker_thread.hpp"

namespace qv_platform {

// A closing thread done with its close, waiting for its party to give it
// another. `fd` is set under the party's lock.
struct ClosingTally::FreeThread {
  int fd = -1;
  std::condition_variable given;
  FreeThread* next = nullptr;
};

namespace {

// How long a free closing thread waits for another close before it ends:
// long enough that a burst of closes reuses threads rather than starting
// one for each, short enough that an idle party holds none for long.
constexpr auto kFreeFor = std::chrono::seconds(1);

// Whether closing `fd` ends without calling into a file system that may
// wait: sockets other than Unix ones (they arrive never lingering) and
// pipes, FIFOs included. A Unix socket's queue may hold descriptors still
// in flight, which its last close releases on the closing thread: a socket
// its sender set to linger among them (never received, so never turned
// off) makes that close wait for as long as its sender likes. Judged by
// calls that look at the open file alone: fstat, or statx even asked not
// to sync, calls the file system's getattr, which on a FUSE mount is a
// question its server need never answer. Everything else (terminals and
// directories too, whose closes rarely wait) goes to a closing thread.
bool closes_at_once(int fd) {
  int domain = 0;
  socklen_t length = sizeof(domain);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0)
    return domain != AF_UNIX;
  return ::fcntl(fd, F_GETPIPE_SZ) >= 0;
}

}  // namespace

// The closing threads of one party; the only code that touches a tally's
// insides.
class ClosingThreads {
 public:
  // Starts closing `fd` at once on a thread of `party`'s: a free one, or
  // one more while it has fewer than its most. Otherwise `fd` waits, open
  // and counted, for the next of them that frees or starts: never here,
  // where a close that does not end would hold the caller, which may be
  // serving everyone else. Whatever waits goes first, in the order it came.
  static void close_on(const std::shared_ptr<ClosingTally>& party, qv_base::UniqueFd fd) noexcept {
    const std::lock_guard lock(party->mutex_);
    ++party->waiting_;
    if (party->held_back_.empty() && give_to_a_thread(party, fd))
      return;
    try {
      party->held_back_.push_back(std::move(fd));
    } catch (...) {
      // Not even room to hold it: left open rather than closed here. Its
      // slot in the table is the lesser loss.
      static_cast<void>(fd.release());
      --party->waiting_;
    }
    give_held_back(party);
  }

  // Hands what `party` holds back, first first, to its threads while one
  // takes it. Called under the party's lock.
  static void give_held_back(const std::shared_ptr<ClosingTally>& party) noexcept {
    while (!party->held_back_.empty() && give_to_a_thread(party, party->held_back_.front()))
      party->held_back_.pop_front();
  }

  static std::size_t retry(const std::shared_ptr<ClosingTally>& party) noexcept {
    const std::lock_guard lock(party->mutex_);
    give_held_back(party);
    return party->held_back_.size();
  }

 private:
  // Hands `fd` to a free thread of `party`'s, or to one more started for
  // it; whether one took it. Called under the party's lock.
  static bool give_to_a_thread(const std::shared_ptr<ClosingTally>& party,
                               qv_base::UniqueFd& fd) noexcept {
    if (ClosingTally::FreeThread* free = party->free_) {
      party->free_ = free->next;
      free->fd = fd.release();
      free->given.notify_one();
      return true;
    }
    if (party->threads_ < party->most_threads_ && start_closing(party, fd)) {
      ++party->threads_;
      return true;
    }
    return false;
  }

  // A thread that closes `fd`, then whatever `party` gives it; `fd` is the
  // thread's once it started.
  static bool start_closing(const std::shared_ptr<ClosingTally>& party,
                            qv_base::UniqueFd& fd) noexcept {
    try {
      const int raw = fd.get();
      auto started = WorkerThread::spawn("qv-closing", kClosingThreadStackBytes,
                                         [party, raw] { close_all(party, raw); });
      if (!started)
        return false;
      static_cast<void>(fd.release());
      return true;  // detached as the handle goes
    } catch (...) {
      return false;
    }
  }

  static void close_all(const std::shared_ptr<ClosingTally>& party, int fd) noexcept {
    for (;;) {
      qv_base::UniqueFd(fd).reset();  // may wait for as long as its file system decides
      std::unique_lock lock(party->mutex_);
      --party->waiting_;
      if (party->closed_signal_.valid()) {
        const std::uint64_t one = 1;
        // Only fails once 2^64 - 2 closes went unread: it is readable then.
        static_cast<void>(!::write(party->closed_signal_.get(), &one, sizeof(one)));
      }
      if (!party->held_back_.empty()) {
        fd = party->held_back_.front().release();
        party->held_back_.pop_front();
        continue;
      }
      ClosingTally::FreeThread self;
      self.next = party->free_;
      party->free_ = &self;
      self.given.wait_for(lock, kFreeFor, [&] { return self.fd >= 0; });
      if (self.fd >= 0) {
        fd = self.fd;
        continue;
      }
      for (ClosingTally::FreeThread** link = &party->free_; *link != nullptr;
           link = &(*link)->next) {
        if (*link == &self) {
          *link = self.next;
          break;
        }
      }
      --party->threads_;
      return;
    }
  }
};

std::size_t ClosingTally::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t ClosingTally::held_back() const {
  const std::lock_guard lock(mutex_);
  return held_back_.size();
}

std::size_t ClosingTally::retry_held_back() noexcept {
  // A thread started now keeps the tally alive; the caller's may be the
  // last reference.
  try {
    return ClosingThreads::retry(shared_from_this());
  } catch (...) {
    return held_back();
  }
}

ClosingTally::~ClosingTally() {
  // No thread of this party runs (each holds the party): nobody else
  // touches what is held back now.
  if (held_back_.empty() || this == ClosingTally::unclaimed().get())
    return;
  const std::shared_ptr<ClosingTally>& unclaimed = ClosingTally::unclaimed();
  for (qv_base::UniqueFd& fd : held_back_)
    ClosingThreads::close_on(unclaimed, std::move(fd));
}

std::size_t ClosingTally::threads() const {
  const std::lock_guard lock(mutex_);
  return threads_;
}

std::expected<int, std::error_code> ClosingTally::closed_signal() {
  const std::lock_guard lock(mutex_);
  if (!closed_signal_.valid()) {
    closed_signal_ = qv_base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!closed_signal_.valid())
      return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return closed_signal_.get();
}

void ClosingTally::clear_closed_signal() noexcept {
  const std::lock_guard lock(mutex_);
  std::uint64_t count = 0;
  if (closed_signal_.valid())
    static_cast<void>(!::read(closed_signal_.get(), &count, sizeof(count)));
}

const std::shared_ptr<ClosingTally>& ClosingTally::unclaimed() {
  // Never destroyed: its threads may still wait when the process ends.
  static const auto* const party =
      new std::shared_ptr<ClosingTally>(std::make_shared<ClosingTally>());
  return *party;
}

void close_without_waiting(std::span<qv_base::UniqueFd> fds,
                           const std::shared_ptr<ClosingTally>& tally) noexcept {
  const std::shared_ptr<ClosingTally>& party = tally ? tally : ClosingTally::unclaimed();
  for (qv_base::UniqueFd& fd : fds) {
    if (!fd.valid())
      continue;
    if (closes_at_once(fd.get()))
      fd.reset();
    else
      ClosingThreads::close_on(party, std::move(fd));
  }
}

}  // namespace qv_platform
