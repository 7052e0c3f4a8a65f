/*
 * Keeps received descriptors together with their sender, so that the ones a move replaces or a
 * shorter count cuts off are closed, while the rest can be listed by number or taken out whole.
 */
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"

#include <iterator>
#include <span>
#include <utility>

namespace qv_fs_snapshots_daemon::server {

ReceivedFdGuard& ReceivedFdGuard::operator=(ReceivedFdGuard&& other) noexcept {
  if (this != &other) {
    close_all();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
    sender_ = std::move(other.sender_);
  }
  return *this;
}

void ReceivedFdGuard::append(std::vector<qv_base::UniqueFd>& more) {
  fds_.insert(fds_.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
  more.clear();
}

std::vector<qv_base::UniqueFd> ReceivedFdGuard::take_all() noexcept {
  return std::exchange(fds_, {});
}

std::vector<int> ReceivedFdGuard::numbers() const {
  std::vector<int> out;
  for (const auto& fd : fds_)
    out.push_back(fd.get());
  return out;
}

void ReceivedFdGuard::keep_first(std::size_t count) noexcept {
  if (count >= fds_.size())
    return;
  // With five held and a count of 2, the last three go to this call before resize drops their
  // slots.
  qv_platform::close_without_waiting(std::span(fds_).subspan(count), sender_);
  fds_.resize(count);
}

}  // namespace qv_fs_snapshots_daemon::server
