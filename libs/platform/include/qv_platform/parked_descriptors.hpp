#pragma once
// Descriptors another process handed over, held in flight rather than in
// this process's table until they are wanted. A descriptor in the table is
// inherited by every child forked meanwhile, and that child's exec closes
// its copy; a FUSE file's close waits for its server's answer to FLUSH, so
// a peer serving its own mount could hold any child of ours before its
// program ever runs. Parked, the descriptors are only references queued on
// a socket of their own: no fork copies them, and dropping them releases
// the files without closing a descriptor, so nothing flushes.
//
//   auto parked = qv_platform::ParkedDescriptors::park(received, tally);
//   if (!parked) ...;                        // `received` is left as it was
//   ...                                      // forks inherit none of them
//   auto taken = parked->take();             // back in the table, in order
//
// Parking still closes the table's own copies, on `tally`'s closing threads
// (close_without_waiting.hpp): each such close leaves the table at once.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/close_without_waiting.hpp"

namespace qv_platform {

class ParkedDescriptors {
 public:
  // Moves every descriptor of `fds` into flight on a socket pair of its own
  // and closes the copies in the table on `tally`'s threads; each element
  // of `fds` is left empty. On failure `fds` is left as it was.
  [[nodiscard]] static std::expected<ParkedDescriptors, std::error_code> park(
      std::span<qv_base::UniqueFd> fds, const std::shared_ptr<ClosingTally>& tally);

  // Puts every parked descriptor back in the table, close-on-exec, in the
  // order they were parked; nothing is parked afterwards. A second call
  // takes nothing.
  [[nodiscard]] std::expected<std::vector<qv_base::UniqueFd>, std::error_code> take();

  [[nodiscard]] std::size_t size() const noexcept { return count_; }

  ParkedDescriptors(ParkedDescriptors&& other) noexcept
      : holder_(std::move(other.holder_)),
        count_(std::exchange(other.count_, 0)),
        tally_(std::move(other.tally_)) {}
  ParkedDescriptors& operator=(ParkedDescriptors&& other) noexcept {
    if (this != &other) {
      drop();
      holder_ = std::move(other.holder_);
      count_ = std::exchange(other.count_, 0);
      tally_ = std::move(other.tally_);
    }
    return *this;
  }
  ParkedDescriptors(const ParkedDescriptors&) = delete;
  ParkedDescriptors& operator=(const ParkedDescriptors&) = delete;
  // Drops whatever is still parked: the files are released, never flushed.
  ~ParkedDescriptors() { drop(); }

 private:
  ParkedDescriptors(qv_base::UniqueFd holder, std::size_t count,
                    std::shared_ptr<ClosingTally> tally) noexcept
      : holder_(std::move(holder)), count_(count), tally_(std::move(tally)) {}

  // Closes the holder on the tally's threads: releasing a parked Unix
  // socket releases what its own queue holds, and a socket set to linger
  // there waits in its close for as long as its sender likes.
  void drop() noexcept;

  // The end whose queue holds the descriptors; the other end is gone.
  qv_base::UniqueFd holder_;
  std::size_t count_ = 0;
  // Whose closing threads the holder closes on when dropped.
  std::shared_ptr<ClosingTally> tally_;
};

}  // namespace qv_platform
