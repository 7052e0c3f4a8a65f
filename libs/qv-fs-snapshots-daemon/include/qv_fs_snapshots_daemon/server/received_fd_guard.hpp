#pragma once
// The descriptors that arrived with a request. A consumer that hands one to
// a child takes it out first; whatever is still held when the guard goes
// away is closed, in arrival order, so nothing a client sent leaks.
//
// No request takes more than kMaxDescriptorsARequestTakes, so nothing holds
// more: what a client sends beyond them is closed as soon as it arrives,
// and a peer cannot fill the daemon's descriptor table by sending many.
// Those whose close may wait count, until closed, on the tally of the peer
// that sent them, when the guard was given one.

#include <cstddef>
#include <memory>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/close_without_waiting.hpp"

namespace qv_fs_snapshots_daemon::server {

// A launch's three standard streams.
inline constexpr std::size_t kMaxDescriptorsARequestTakes = 3;

// Room for descriptors in one receive's control buffer: more than one
// message can carry (253 on Linux), so a message never loses some of them.
inline constexpr std::size_t kMostDescriptorsAReceiveBrings = 255;

class ReceivedFdGuard {
 public:
  ReceivedFdGuard() = default;
  explicit ReceivedFdGuard(std::shared_ptr<qv_platform::ClosingTally> sender)
      : sender_(std::move(sender)) {}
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
  // The party that sent them, on whose threads they and their copies close.
  [[nodiscard]] const std::shared_ptr<qv_platform::ClosingTally>& sender() const noexcept {
    return sender_;
  }
  // The descriptor numbers, in arrival order, still owned by the guard.
  [[nodiscard]] std::vector<int> numbers() const;
  // Closes every descriptor after the first `count`, in arrival order.
  void keep_first(std::size_t count) noexcept;
  // Closes every descriptor still held, in arrival order.
  void close_all() noexcept { keep_first(0); }

 private:
  std::vector<qv_base::UniqueFd> fds_;
  std::shared_ptr<qv_platform::ClosingTally> sender_;
};

}  // namespace qv_fs_snapshots_daemon::server
