#pragma once
// The time source of code that waits, times out or stamps records, so that
// tests can substitute a clock they drive by hand (qv_testkit::ManualClock).
//
//   class Poller {
//    public:
//     explicit Poller(qv_base::Clock& clock = qv_base::system_clock());
//   };

#include <chrono>

namespace qv_base {

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
  // Calendar time, for timestamps shown to people or written to files.
  [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Blocks the calling thread for `duration` of this clock's time.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The real clocks of the machine. Stateless, hence safe to share.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// One shared SystemClock, the default for every injectable clock parameter.
[[nodiscard]] Clock& system_clock() noexcept;

}  // namespace qv_base
