#pragma once
// A value reachable only under its own mutex, standing for one of the
// serial queues the volume serialises its maps on.
//
//   Guarded<std::map<int, int>> counts;
//   counts.with([](auto& map) { ++map[3]; });

#include <mutex>
#include <utility>

namespace quorvelfs_fskit {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `body` on the value with the mutex held; `body` must make no call
  // that can block on the engine.
  template <class Body>
  decltype(auto) with(Body&& body) {
    const std::lock_guard lock(mutex_);
    return std::forward<Body>(body)(value_);
  }
  template <class Body>
  decltype(auto) with(Body&& body) const {
    const std::lock_guard lock(mutex_);
    return std::forward<Body>(body)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace quorvelfs_fskit
