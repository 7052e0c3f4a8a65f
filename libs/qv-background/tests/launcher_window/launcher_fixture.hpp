#pragma once
// A launcher window on the headless backend with the fake app shell, and
// the look-ups and input the window's tests share: where an item is in the
// window, whether it is drawn, what has the focus, pointer presses.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/fake_launcher_shell.hpp"
#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace qv_background::generated_LauncherWindow::testing {

inline qv_platform::ui::Point centre(const qv_platform::ui::Rect& r) {
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// Item `target`'s index in `component`'s item array.
inline std::size_t index_of(qv_platform::ui::Component& component,
                            const qv_platform::ui::Item& target) {
  for (std::size_t i = 0;; ++i) {
    if (&component.item(i) == &target)
      return i;
  }
}

struct LauncherHarness {
  LauncherHarness() = default;
  explicit LauncherHarness(const qv_platform::ui::TextMeasurer& measurer) : backend(measurer) {}

  // Where `item` is drawn in the window, or a failure when it is not in the
  // tree.
  qv_platform::ui::Rect bounds_of(const qv_platform::ui::Item& item) {
    const qv_platform::ui::PlacedItem* const found = placed(item);
    if (found == nullptr) {
      ADD_FAILURE() << "the item is not in the window's tree";
      return {};
    }
    return found->bounds;
  }
  // Whether `item` is in the tree and not clipped away.
  bool shown(const qv_platform::ui::Item& item) {
    const qv_platform::ui::PlacedItem* const found = placed(item);
    return found != nullptr && !found->hidden();
  }
  qv_platform::ui::Item* focused_item() {
    const auto focused = window->window().focused_item();
    return focused ? &focused->item() : nullptr;
  }
  // Lets the window settle as it does after every batch of events.
  void settle() { backend.loop().process_pending(); }

  HeadlessLauncherBackend backend;
  std::unique_ptr<LauncherWindow> window = LauncherWindow::create(backend).value();
  InnerLauncherWindow& root = window->root();
  LauncherProperties& properties = window->properties();
  FakeLauncherShell shell{*window};

  void press(qv_platform::ui::Point at, qv_platform::ui::PointerEventKind kind,
             qv_platform::ui::PointerButton button = qv_platform::ui::PointerButton::left) {
    window->window().inject_pointer(at, {button, kind});
  }
  void click(qv_platform::ui::Point at) {
    press(at, qv_platform::ui::PointerEventKind::down);
    press(at, qv_platform::ui::PointerEventKind::up);
  }

 private:
  const qv_platform::ui::PlacedItem* placed(const qv_platform::ui::Item& item) {
    placed_ = qv_platform::ui::place_items(window->window().root());
    for (const qv_platform::ui::PlacedItem& candidate : placed_) {
      if (&candidate.ref.item() == &item)
        return &candidate;
    }
    return nullptr;
  }

  std::vector<qv_platform::ui::PlacedItem> placed_;
};

class LauncherFixture : public ::testing::Test, public LauncherHarness {};

// `count` lines of text, "line 1" to "line <count>".
inline std::string lines_of_text(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
  return text;
}

}  // namespace qv_background::generated_LauncherWindow::testing
