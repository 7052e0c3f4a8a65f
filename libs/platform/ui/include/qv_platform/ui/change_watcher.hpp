#pragma once
// Runs a handler when a computed value really changes.
//
//   ChangeWatcher<bool> watcher([&] { return system_dark.get(); },
//                               [&](bool dark) { appearance_changed(dark); });
//   system_dark.set(true);
//   run_change_watchers();  // the handler runs once, with true
//
// The watched expression is evaluated at creation to learn the starting value;
// the handler never runs then. When something it read changes, the watcher is
// queued; run_change_watchers() (the event loop calls it after each batch of
// events) re-evaluates the queued watchers and runs the handler of each whose
// value differs from the last one seen. Handlers therefore never run in the
// middle of a setter, and several changes between two runs make one call with
// the latest value. A handler may set properties (watchers it affects run in
// the same call) and may destroy its own watcher.

#include <concepts>
#include <functional>
#include <utility>

#include "qv_platform/ui/detail/dependency.hpp"

namespace qv_platform::ui {

// Runs the queued watchers of this thread until none is queued (at most
// 10,000 handler checks per call, so two watchers that keep changing each
// other cannot hang the loop; the rest stay queued, with a warning).
void run_change_watchers();

namespace detail {

class QueuedWatcher : public DependencyTracker {
 public:
  void mark_dirty() final;
  // Re-evaluates and runs the handler on a change.
  virtual void recheck() = 0;

 protected:
  QueuedWatcher() = default;
  ~QueuedWatcher();

 private:
  friend void ::qv_platform::ui::run_change_watchers();
  bool queued_ = false;
};

}  // namespace detail

template <std::equality_comparable T>
class ChangeWatcher final : private detail::QueuedWatcher {
 public:
  ChangeWatcher(std::function<T()> watched, std::function<void(const T&)> on_change)
      : watched_(std::move(watched)), on_change_(std::move(on_change)) {
    last_ = evaluate(watched_);
  }

  // The value seen at the last check.
  [[nodiscard]] const T& last_value() const { return last_; }

 private:
  void recheck() override {
    T current = evaluate(watched_);
    if (current == last_)
      return;
    last_ = current;
    // A copy: the handler may destroy this watcher.
    const std::function<void(const T&)> handler = on_change_;
    handler(current);
  }

  std::function<T()> watched_;
  std::function<void(const T&)> on_change_;
  T last_{};
};

}  // namespace qv_platform::ui
