#pragma once
// The time source and the blocking work of one daemon auto-start call. The
// call runs on its caller's single-threaded asio runtime; whatever would
// block that thread (a sleep between polls, a readiness wait, a file
// removal) runs on a worker of this object instead, and the call resumes on
// its own executor afterwards.
//
//   qv_server::client::Waits waits(clock);       // one per call
//   co_await waits.sleep(50ms);                  // the clock's time
//   co_await waits.run_blocking([&] { ... });    // exceptions come back here

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "qv_base/clock.hpp"

namespace qv_server::client {

class Waits {
 public:
  explicit Waits(qv_base::Clock& clock = qv_base::system_clock());
  Waits(const Waits&) = delete;
  Waits& operator=(const Waits&) = delete;
  // Waits for the work in flight.
  ~Waits();

  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_.now(); }
  // The time from now to `deadline`, zero when it has passed.
  [[nodiscard]] std::chrono::nanoseconds left_until(
      std::chrono::steady_clock::time_point deadline) const;

  // Sleeps `duration` of the clock's time off the caller's thread.
  asio::awaitable<void> sleep(std::chrono::nanoseconds duration);
  // Runs `work` on the worker; an exception it throws is rethrown here.
  asio::awaitable<void> run_blocking(std::function<void()> work);

 private:
  struct Worker;

  qv_base::Clock& clock_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace qv_server::client
