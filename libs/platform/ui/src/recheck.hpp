#pragma once
// A computation the window repeats only after something it read changed
// (hover under a still pointer, the caret's rectangle, scroller ranges,
// what the last frame drew).

#include <utility>

#include "qv_platform/ui/detail/dependency.hpp"

namespace qv_platform::ui {

class Recheck final : public detail::DependencyTracker {
 public:
  void mark_dirty() override { dirty_ = true; }
  [[nodiscard]] bool dirty() const { return dirty_; }
  void invalidate() { dirty_ = true; }

  // Runs `body`, recording what it reads; the check is clean until one of
  // those changes. `body` must not write what it reads.
  template <class Body>
  decltype(auto) run(Body&& body) {
    dirty_ = false;
    return evaluate(std::forward<Body>(body));
  }

 private:
  bool dirty_ = true;
};

}  // namespace qv_platform::ui
