#pragma once
// What a feed test hands the feed instead of real waits and standard error:
// every wait and diagnostic line is recorded, a wait runs the test's step
// for that moment, and the feed stops at the wait the test names.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv_background/activity_feed/feed_pacing.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_base/channel.hpp"

namespace qv_background::testing {

class FeedHarness {
 public:
  // The feed ends at its `waits_before_stop`-th wait.
  explicit FeedHarness(std::size_t waits_before_stop) : stop_at_(waits_before_stop) {}

  // Runs `step` during the `n`-th wait (from 1), before the feed goes on.
  void at_wait(std::size_t n, std::function<void()> step) {
    steps_.resize(std::max(steps_.size(), n));
    steps_[n - 1] = std::move(step);
  }

  [[nodiscard]] activity_feed::FeedPacing pacing(
      std::chrono::milliseconds receive_timeout = std::chrono::seconds(45)) {
    return activity_feed::FeedPacing{
        .wait =
            [this](std::chrono::seconds duration) {
              const std::size_t n = record_wait(duration);
              if (n <= steps_.size() && steps_[n - 1])
                steps_[n - 1]();
              return n < stop_at_;
            },
        .diagnose =
            [this](std::string_view line) {
              const std::scoped_lock lock(mutex_);
              lines_.emplace_back(line);
            },
        .http = {.connect = std::chrono::seconds(3), .receive = receive_timeout},
    };
  }

  [[nodiscard]] std::vector<std::chrono::seconds> waits() const {
    const std::scoped_lock lock(mutex_);
    return waits_;
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }

 private:
  std::size_t record_wait(std::chrono::seconds duration) {
    const std::scoped_lock lock(mutex_);
    waits_.push_back(duration);
    return waits_.size();
  }

  std::size_t stop_at_;
  std::vector<std::function<void()>> steps_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::seconds> waits_;
  std::vector<std::string> lines_;
};

// Everything queued on `inbox` so far.
template <class T>
std::vector<T> drain(qv_base::Receiver<T>& inbox) {
  std::vector<T> values;
  while (auto value = inbox.try_receive())
    values.push_back(*std::move(value));
  return values;
}

}  // namespace qv_background::testing
