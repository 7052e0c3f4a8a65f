#pragma once
// How many request body bytes each peer user may have the daemon hold at
// once, over all its connections. Each body is bounded alone by its length
// word; without a bound over them together, one user's sixty-four
// connections of 16 MiB each would take a gigabyte. A body that does not fit
// beside what its user already holds waits, unread, until enough of it is
// given back, after the same user's earlier waiters: the peer's own bytes
// stay in its socket, and the event loop serves everyone else meanwhile.
//
//   BodyBudget budget(kBodyBytesPerUid);
//   auto share = co_await budget.take(peer_uid, length);   // may wait
//   if (!share) co_return;                                  // the wait was cancelled
//   ... read and judge the body; the share gives its bytes back when it goes ...
//
// Root is never counted and never waits. Each user waits only for its own
// bytes, so no user's waiting holds back another. A body always fits when
// its user holds nothing, so the limit only spreads a user's bodies out in
// time. Peers whose credentials could not be read share one count. Use it
// on its executor's thread only.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "qv_fs_snapshots_daemon/daemon_frame.hpp"

namespace qv_fs_snapshots_daemon::server {

// Two of the largest bodies: a user's tools rarely have more than one big
// request in flight, and a body's decode and refusal take far less time
// than its bytes take to arrive.
inline constexpr std::size_t kBodyBytesPerUid = 2 * types::kMaxDaemonFrameBody;

class BodyBudget {
 public:
  // A peer user, or none when the socket could not tell.
  using PeerUid = std::optional<std::uint32_t>;

  // Bytes held for one body; given back, and the user's waiters let in as
  // far as they fit, when it goes.
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

   private:
    friend class BodyBudget;
    struct Ledger;
    Share(std::shared_ptr<Ledger> ledger, PeerUid uid, std::size_t bytes)
        : ledger_(std::move(ledger)), uid_(uid), bytes_(bytes) {}
    void give_back() noexcept;

    std::shared_ptr<Ledger> ledger_;  // none for root's, which count nowhere
    PeerUid uid_;
    std::size_t bytes_ = 0;
  };

  explicit BodyBudget(std::size_t per_uid);

  // A share of `bytes` for `uid`: at once for root, or when nobody of
  // `uid` waits and the bytes fit beside what `uid` holds (or it holds
  // nothing); otherwise once they do. Nothing when the wait was cancelled.
  [[nodiscard]] asio::awaitable<std::optional<Share>> take(PeerUid uid, std::size_t bytes) const;

  // What `uid` holds now, and how many of its bodies wait.
  [[nodiscard]] std::size_t held_by(PeerUid uid) const;
  [[nodiscard]] std::size_t waiting_for(PeerUid uid) const;

  [[nodiscard]] std::size_t per_uid() const noexcept;

 private:
  // Shared with the shares: a client task may end after the server is gone.
  std::shared_ptr<Share::Ledger> ledger_;
};

}  // namespace qv_fs_snapshots_daemon::server
