/*
 * Counts open connections per peer in a map shared by the quota and its slots; an entry goes when
 * its count falls to 0, so the map does not grow with peers that have left.
 */
#include "connection_quota.hpp"

#include <utility>

namespace qv_fs_snapshots_daemon::server {

// The moved-from slot has a null `counts_`, so the place is given back once.
ConnectionQuota::Slot::Slot(Slot&& other) noexcept
    : counts_(std::move(other.counts_)), uid_(other.uid_) {}

ConnectionQuota::Slot& ConnectionQuota::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    give_back();
    counts_ = std::move(other.counts_);
    uid_ = other.uid_;
  }
  return *this;
}

ConnectionQuota::Slot::~Slot() {
  give_back();
}

void ConnectionQuota::Slot::give_back() noexcept {
  if (!counts_)
    return;
  if (const auto found = counts_->find(uid_); found != counts_->end() && --found->second == 0)
    counts_->erase(found);
  counts_.reset();
}

std::optional<ConnectionQuota::Slot> ConnectionQuota::take(PeerUid uid) {
  std::size_t& open = (*counts_)[uid];
  if (open >= per_uid_) {
    // With a limit of 0 the lookup above has just created this entry.
    if (open == 0)
      counts_->erase(uid);
    return std::nullopt;
  }
  ++open;
  return Slot(counts_, uid);
}

}  // namespace qv_fs_snapshots_daemon::server
