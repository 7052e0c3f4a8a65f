#pragma once
// The descriptors that arrived with a request. A consumer that hands one to
// a child takes it out first; whatever is still held when the guard goes
// away is closed, in arrival order, so nothing a client sent leaks.

#include <cstddef>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_fs_snapshots_daemon::server {

class ReceivedFdGuard {
 public:
  ReceivedFdGuard() = default;
  ReceivedFdGuard(ReceivedFdGuard&&) noexcept = default;
  ReceivedFdGuard& operator=(ReceivedFdGuard&& other) noexcept;
  ReceivedFdGuard(const ReceivedFdGuard&) = delete;
  ReceivedFdGuard& operator=(const ReceivedFdGuard&) = delete;
  ~ReceivedFdGuard() { close_all(); }

  // Moves every descriptor of `more` onto the end; `more` is left empty.
  void append(std::vector<qv_base::UniqueFd>& more);
  // Takes every descriptor out, in arrival order.
  [[nodiscard]] std::vector<qv_base::UniqueFd> take_all() noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return fds_.size(); }
  // The descriptor numbers, in arrival order, still owned by the guard.
  [[nodiscard]] std::vector<int> numbers() const;
  // Closes every descriptor still held, in arrival order.
  void close_all() noexcept;

 private:
  std::vector<qv_base::UniqueFd> fds_;
};

}  // namespace qv_fs_snapshots_daemon::server
