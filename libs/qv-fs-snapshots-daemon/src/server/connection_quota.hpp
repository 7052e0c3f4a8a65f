#pragma once
// How many connections each peer user may hold open on the daemon's socket
// at once. A connection takes a slot when it is accepted and gives it back
// when its client task ends, however it ends, so one user opening
// connections and sending nothing cannot take every descriptor the daemon
// has from everyone else.
//
//   ConnectionQuota quota(64);
//   auto slot = quota.take(peer_uid);   // nothing: that user is at its limit
//   if (!slot) refuse(...);
//   ... the slot travels with the client task and frees itself ...
//
// Peers whose credentials could not be read share one count. Use it on its
// executor's thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace qv_fs_snapshots_daemon::server {

class ConnectionQuota {
 public:
  // A peer user, or none when the socket could not tell.
  using PeerUid = std::optional<std::uint32_t>;

  // One open connection; gives its place back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class ConnectionQuota;
    using Counts = std::map<PeerUid, std::size_t>;
    Slot(std::shared_ptr<Counts> counts, PeerUid uid) : counts_(std::move(counts)), uid_(uid) {}
    void give_back() noexcept;

    std::shared_ptr<Counts> counts_;
    PeerUid uid_;
  };

  explicit ConnectionQuota(std::size_t per_uid) : per_uid_(per_uid) {}

  // A slot for one more connection of `uid`, or nothing when it already
  // holds `per_uid` of them.
  [[nodiscard]] std::optional<Slot> take(PeerUid uid);

  [[nodiscard]] std::size_t per_uid() const noexcept { return per_uid_; }

 private:
  std::size_t per_uid_;
  // Shared with the slots: a client task may end after the server is gone.
  std::shared_ptr<Slot::Counts> counts_ = std::make_shared<Slot::Counts>();
};

}  // namespace qv_fs_snapshots_daemon::server
