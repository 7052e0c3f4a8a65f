// The launcher window on the real X11 backend: made under a private Xvfb
// hidden with its prompt focused, and refused with the display's error when
// there is no display.

#include <gtest/gtest.h>

#include <memory>

#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
namespace ui = qv_platform::ui;

// Needs no Xvfb and so never skips. Constructing the backend succeeds even though nothing answers
// on the display; the failure comes out of LauncherWindow::create() as a value, and its text must
// name the display exactly as it was given.
TEST(X11LauncherWindow, ADeadDisplayIsTheErrorAndNoWindow) {
  qv_testkit::ManualClock clock;
  const auto loop = ui::EventLoop::create(clock).value();
  const ui::PangoTextMeasurer measurer;
  X11LauncherBackend backend(*loop, measurer, {.display = ":4093"});
  const auto window = LauncherWindow::create(backend);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), ui::UiError::platform(R"(cannot open the X display ":4093")"));
}

TEST(X11LauncherWindow, ItIsCreatedUnmappedWithThePromptFocused) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << server.error();
  {
    // Everything that uses the display lives in this scope, so it is gone before the server is
    // stopped below.
    qv_testkit::ManualClock clock;
    const auto loop = ui::EventLoop::create(clock).value();
    const ui::PangoTextMeasurer measurer;
    X11LauncherBackend backend(*loop, measurer, {.display = (*server)->display()});
    auto created = LauncherWindow::create(backend);
    ASSERT_TRUE(created) << created.error().message;
    LauncherWindow& window = **created;
    EXPECT_FALSE(window.window().adapter().is_visible());
    const auto focused = window.window().focused_item();
    ASSERT_TRUE(focused);
    // Compares addresses, so the focus must be on this very prompt item and not on one that merely
    // looks the same.
    EXPECT_EQ(&focused->item(), &window.root().prompt_input);

    window.window().show();
    loop->process_pending();
    EXPECT_TRUE(window.window().adapter().is_visible());
    // Destroys the window while its backend and loop still exist; `window` is a dangling reference
    // from here on.
    created->reset();
  }
  server->reset();
  // Has to follow the reset, as the running server is itself a child process.
  EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a child was left behind";
}

}  // namespace
