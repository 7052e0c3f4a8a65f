// What a window asks of its adapter: size, redraws, the colour scheme; and
// the rule that only the UI thread touches it.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// Runs a window over a headless adapter, with the test acting as the platform. Plain is the root
// component, whose window height is bound to a property the tests change. Such a change reaches
// the adapter when the loop processes its pending work, and the size and redraw count are read
// there afterwards. Frames are drawn by hand through a paint callback, and what it reads decides
// which later changes ask for a redraw.
class Plain final : public Component {
 public:
  Plain() {
    window.width.set(640);
    window.height.set_binding([this] { return content_height.get() + 2; });
  }
  const ComponentShape& shape() const override {
    static const ComponentShape kShape =
        ComponentShape::build(node<&Plain::window>({node<&Plain::face>()}));
    return kShape;
  }
  WindowItem window;
  RectangleItem face;
  Property<Length> content_height{100};
};

TEST(Window, TheRootItemsSizeGoesToTheAdapterBeforeShowing) {
  const auto plain = std::make_shared<Plain>();
  WindowHarness harness(plain);
  harness.window->show();
  EXPECT_TRUE(harness.adapter->is_visible());
  // The bound height is 100 + 2 = 102, and it is in place without a turn of the loop.
  EXPECT_EQ(harness.adapter->size(), (Size{640, 102}));
  plain->content_height.set(300);
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->size(), (Size{640, 302}));
  harness.window->hide();
  EXPECT_FALSE(harness.adapter->is_visible());
}

TEST(Window, ARedrawIsRequestedOnceWhatTheLastFrameDrewChanges) {
  const auto plain = std::make_shared<Plain>();
  WindowHarness harness(plain);
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->redraw_requests(), 1) << "nothing drawn yet";

  // Reading the background inside the frame is what ties the next redraw to it; nothing else is
  // read.
  const auto paint = [&] { static_cast<void>(plain->face.background.get()); };
  harness.window->draw_frame(paint);
  plain->content_height.set(50);
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->redraw_requests(), 1) << "the frame did not read the height";

  plain->face.background.set({1, 2, 3, 255});
  harness.loop.process_pending();
  plain->face.background.set({4, 5, 6, 255});
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->redraw_requests(), 2) << "one request until the next frame";
  // Drawing again reads the background afresh and lets the next change make a request.
  harness.window->draw_frame(paint);
  plain->face.background.set({7, 8, 9, 255});
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->redraw_requests(), 3);
}

TEST(Window, BindingsFollowTheReportedColorScheme) {
  const auto plain = std::make_shared<Plain>();
  WindowHarness harness(plain);
  Property<bool> dark;
  // The scheme is read through a binding, so get() follows a report at once, with no turn of the
  // loop.
  dark.set_binding([&] { return harness.window->color_scheme() != ColorScheme::light; });
  EXPECT_TRUE(dark.get()) << "an unknown scheme counts as dark here";
  harness.adapter->report_scheme(ColorScheme::light);
  EXPECT_FALSE(dark.get());
  harness.adapter->report_scheme(ColorScheme::dark);
  EXPECT_TRUE(dark.get());
}

TEST(WindowDeathTest, ACallOffTheUiThreadStopsTheProcessNamingIt) {
  // The threadsafe style runs the test again in a fresh process instead of only forking this one,
  // which matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto plain = std::make_shared<Plain>();
  WindowHarness harness(plain);
  // The temporary jthread joins at the end of the statement, so the call has run before the
  // statement can finish.
  EXPECT_DEATH(std::jthread([&] { harness.window->inject_key(key("a")); }),
               "Window::inject_key called off the UI thread");
  EXPECT_DEATH(std::jthread([&] { harness.window->set_focus(*plain, plain->face); }),
               "Window::set_focus called off the UI thread");
}

}  // namespace
