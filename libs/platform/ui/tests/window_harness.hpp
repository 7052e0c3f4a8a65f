#pragma once
// A window over a headless adapter, a fake measurer and an event loop on a
// manual clock, for the tests of input routing.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "drawing_probes.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/headless_window_adapter.hpp"
#include "qv_platform/ui/window.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_platform::ui::testing {

struct WindowHarness {
  explicit WindowHarness(std::shared_ptr<Component> root) {
    auto owned = std::make_unique<HeadlessWindowAdapter>();
    adapter = owned.get();
    window = std::make_unique<Window>(*owned_loop, std::move(root), std::move(owned), measurer);
  }

  qv_testkit::ManualClock clock;
  std::unique_ptr<EventLoop> owned_loop = EventLoop::create(clock).value();
  EventLoop& loop = *owned_loop;
  FakeTextMeasurer measurer;
  HeadlessWindowAdapter* adapter = nullptr;
  std::unique_ptr<Window> window;
};

inline KeyEvent key(std::string_view text, KeyModifiers modifiers = {}) {
  return {std::string(text), modifiers};
}
inline KeyEvent shifted(std::string_view text) {
  return key(text, {.shift = true});
}
inline KeyEvent with_control(std::string_view text) {
  return key(text, {.control = true});
}

}  // namespace qv_platform::ui::testing
