#pragma once
// Animated values: a value that follows its target over a duration with an
// easing curve, measured on an injectable clock.
//
//   AnimationDriver driver(clock);                    // one per window
//   Animated<float> card_width(driver, CubicBezier{0, 0, 0.58, 1});
//   card_width.target.set_binding([&] { return 640 * scale.get(); });
//   card_width.duration.set_binding([&] { return milliseconds(transition_ms.get()); });
//   card_width.get();  // follows the target
//
// The first read takes the target as it is. Afterwards, when the target
// changes to a value other than the one being approached, a move starts at
// the moment of the change, from where the value was then, towards the new
// target, over the duration read at the next read of the value (a later
// change of the duration alone restarts nothing). A duration of 0 or less
// moves at once.
//
// A binding that reads an animated value depends on its target, and, while
// the animation runs, on the driver's frame tick: the event loop calls
// tick() once per frame while has_running_animations(), and each such binding
// is evaluated again at the next read.

#include <algorithm>
#include <chrono>
#include <concepts>

#include "qv_base/clock.hpp"
#include "qv_platform/ui/detail/dependency.hpp"
#include "qv_platform/ui/easing.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_platform::ui {

class AnimationDriver {
 public:
  explicit AnimationDriver(qv_base::Clock& clock) : clock_(clock) {}
  AnimationDriver(const AnimationDriver&) = delete;
  AnimationDriver& operator=(const AnimationDriver&) = delete;

  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_.now(); }

  // Marks every binding that read a running animation as out of date.
  void tick() { frame_.notify_dependents(); }
  // Whether a binding read an animation that was still running and has not
  // been evaluated since the last tick.
  [[nodiscard]] bool has_running_animations() const { return frame_.has_dependents(); }

  // Makes the running evaluation depend on the next tick.
  void track_frame() const { frame_.track(); }

 private:
  qv_base::Clock& clock_;
  detail::DependencySource frame_;
};

template <std::floating_point T>
class Animated {
 public:
  using Duration = std::chrono::milliseconds;

  Animated(AnimationDriver& driver, CubicBezier easing)
      : driver_(driver), easing_(easing), target_watch_(*this) {}
  Animated(const Animated&) = delete;
  Animated& operator=(const Animated&) = delete;

  // The value to follow.
  Property<T> target;
  // How long a move to a new target takes.
  Property<Duration> duration;

  // The value now.
  [[nodiscard]] T get() const {
    changed_.track();
    const auto now = driver_.now();
    if (!started_ || target_watch_.changed) {
      const T goal = target_watch_.read_target();
      if (!started_) {
        started_ = true;
        from_ = to_ = goal;
      } else if (goal != to_) {
        const auto changed_at = std::min(target_watch_.changed_at, now);
        from_ = value_at(changed_at);
        to_ = goal;
        start_ = changed_at;
        length_ = duration.get_untracked();
      }
    }
    if (!running_at(now))
      return to_;
    driver_.track_frame();
    return value_at(now);
  }

  // Whether a move is still under way.
  [[nodiscard]] bool running() const {
    static_cast<void>(get());
    return running_at(driver_.now());
  }

 private:
  // Notes when the target changed, so that a move starts then, not at the
  // first read after it.
  class TargetWatch final : public detail::DependencyTracker {
   public:
    explicit TargetWatch(const Animated& owner) : owner_(owner) {}

    void mark_dirty() override {
      if (changed)
        return;
      changed = true;
      changed_at = owner_.driver_.now();
      owner_.changed_.notify_dependents();
    }

    T read_target() {
      changed = false;
      return evaluate([this] { return owner_.target.get(); });
    }

    bool changed = false;
    std::chrono::steady_clock::time_point changed_at{};

   private:
    const Animated& owner_;
  };

  [[nodiscard]] bool running_at(std::chrono::steady_clock::time_point now) const {
    return length_ > Duration::zero() && now < start_ + length_;
  }

  [[nodiscard]] T value_at(std::chrono::steady_clock::time_point now) const {
    if (!running_at(now))
      return to_;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double total = std::chrono::duration<double>(length_).count();
    const double progress = elapsed <= 0 ? 0 : easing_(elapsed / total);
    return static_cast<T>(from_ + (to_ - from_) * progress);
  }

  AnimationDriver& driver_;
  CubicBezier easing_;
  detail::DependencySource changed_;
  mutable TargetWatch target_watch_;
  mutable bool started_ = false;
  mutable T from_{};
  mutable T to_{};
  mutable std::chrono::steady_clock::time_point start_{};
  mutable Duration length_{};
};

}  // namespace qv_platform::ui
