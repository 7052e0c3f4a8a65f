#pragma once
// How many handles each user of the engine may hold open, so that one user
// holding many keeps nobody else from opening: each uid (root's too) has a
// share of its own, and a user past its share is answered TooManyOpenFiles
// while every other user still opens.
//
// A handle costs memory only, unless it reads a lower file in place: that
// one holds a descriptor of the host's, and the process has a fixed number
// of those (RLIMIT_NOFILE) for everything it does. Those handles are
// bounded by the descriptor limit as well, in shares that leave root its
// own and let no one user take them all.
//
//   HandleShares shares = HandleShares::for_limits(1024, 20000);
//   shares.lower_per_user   // 2500 lower files per user

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "quorvelfs_core/error.hpp"

namespace quorvelfs_core::vfs {

// The user a handle is counted against; none for a caller the engine has
// no identity for (such callers share one share).
using ShareOwner = std::optional<std::uint32_t>;

struct HandleShares {
  std::uint32_t per_user = 0;        // handles of any kind, per user
  std::size_t lower_per_user = 0;    // handles holding a lower descriptor, per user
  std::size_t lower_all_others = 0;  // the same, for all users but root together

  // The shares of a process that may hold `descriptor_limit` descriptors
  // (none: the limit is unknown, and the usual default of 1024 is assumed).
  [[nodiscard]] static HandleShares for_limits(std::uint32_t per_user,
                                               std::optional<std::size_t> descriptor_limit);
};

// The handles each user holds, against the shares; not locked itself (the
// handle table holds it under its own lock).
class HandleUsage {
 public:
  explicit HandleUsage(HandleShares shares) : shares_(shares) {}

  // Counts one more handle of `owner`; TooManyOpenFiles past its share.
  FsResult<void> take(const ShareOwner& owner, bool holds_descriptor);
  // Counts one handle of `owner` less.
  void give_back(const ShareOwner& owner, bool holds_descriptor);
  // A handle of `owner` let its lower descriptor go and stays open.
  void drop_descriptor(const ShareOwner& owner);

 private:
  struct Held {
    std::size_t handles = 0;
    std::size_t descriptors = 0;
  };

  HandleShares shares_;
  std::map<ShareOwner, Held> held_;
  std::size_t others_descriptors_ = 0;  // held by every owner but root
};

}  // namespace quorvelfs_core::vfs
