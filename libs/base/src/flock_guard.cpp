/*
 * Holds an advisory flock() lock for the lifetime of a guard object. Both lock functions build a
 * guard once the call succeeds, and destruction or unlock() releases it. The guard keeps only the
 * descriptor number and does not close it, so the UniqueFd must stay open while the guard lives.
 */
#include "qv_base/flock_guard.hpp"

#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace qv_base {
namespace {

int operation_of(LockMode mode) {
  return mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<FlockGuard, std::error_code> FlockGuard::lock(const UniqueFd& fd, LockMode mode) {
  while (::flock(fd.get(), operation_of(mode)) != 0) {
    if (errno != EINTR)
      return std::unexpected(last_error());
  }
  return FlockGuard(fd.get(), mode);
}

std::expected<std::optional<FlockGuard>, std::error_code> FlockGuard::try_lock(const UniqueFd& fd,
                                                                               LockMode mode) {
  while (::flock(fd.get(), operation_of(mode) | LOCK_NB) != 0) {
    // A lock held elsewhere is an expected outcome: success with an empty optional, not an error.
    if (errno == EWOULDBLOCK)
      return std::optional<FlockGuard>();
    if (errno != EINTR)
      return std::unexpected(last_error());
  }
  return std::optional<FlockGuard>(FlockGuard(fd.get(), mode));
}

// The source is left with -1, so its destructor does not release the lock that moved here.
FlockGuard::FlockGuard(FlockGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_) {}

FlockGuard& FlockGuard::operator=(FlockGuard&& other) noexcept {
  if (this != &other) {
    // The lock held so far must be released before fd_ is overwritten, or its descriptor number
    // would be lost.
    unlock();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
  }
  return *this;
}

FlockGuard::~FlockGuard() {
  unlock();
}

void FlockGuard::unlock() noexcept {
  // Unlocking cannot fail on a descriptor that still holds the lock; there is
  // nothing useful to do with an error here.
  if (fd_ >= 0)
    ::flock(std::exchange(fd_, -1), LOCK_UN);
}

}  // namespace qv_base
