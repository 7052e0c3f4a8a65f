#pragma once
// An advisory whole-file lock (flock(2)) held for one scope, as lock files and
// store locks use it:
//
//   qv_base::UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
//   auto guard = qv_base::FlockGuard::try_lock(fd, qv_base::LockMode::exclusive);
//   if (!guard) return error("cannot lock", guard.error());
//   if (!*guard) return already_running();
//   ... the lock is held until `guard` goes away ...
//
// The guard borrows the descriptor: it must not outlive the UniqueFd it was
// made from. flock locks belong to the open file description, so a second
// open() of the same file in this process contends like another process.

#include <expected>
#include <optional>
#include <system_error>

#include "qv_base/unique_fd.hpp"

namespace qv_base {

enum class LockMode { shared, exclusive };

class FlockGuard {
 public:
  // Waits until the lock is granted. Retries when a signal interrupts.
  [[nodiscard]] static std::expected<FlockGuard, std::error_code> lock(const UniqueFd& fd,
                                                                       LockMode mode);
  // Takes the lock if it is free; an empty optional when another holder
  // conflicts, an error for anything else (bad descriptor, no lock support).
  [[nodiscard]] static std::expected<std::optional<FlockGuard>, std::error_code> try_lock(
      const UniqueFd& fd, LockMode mode);

  FlockGuard(FlockGuard&& other) noexcept;
  FlockGuard& operator=(FlockGuard&& other) noexcept;
  FlockGuard(const FlockGuard&) = delete;
  FlockGuard& operator=(const FlockGuard&) = delete;
  ~FlockGuard();

  [[nodiscard]] LockMode mode() const noexcept { return mode_; }

 private:
  FlockGuard(int fd, LockMode mode) noexcept : fd_(fd), mode_(mode) {}
  void unlock() noexcept;

  int fd_ = -1;
  LockMode mode_;
};

}  // namespace qv_base
