// Where the launcher goes when it is first brought forward, and the native
// settings of its X11 window as another client of a private Xvfb reads them.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher_window/x11_launcher_fixture.hpp"
#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/launcher_placement.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace qv_background;
using generated_LauncherWindow::testing::X11LauncherFixture;

// Checks the launcher's first position twice: as plain arithmetic on a display record, and as a
// real X11 window whose state a second X connection reads back. In the arithmetic the origin is
// rounded to whole physical pixels, the 640-wide launcher is centred in the logical width, and its
// top goes a fifth of the logical height down. The fixture starts hidden, and its tests go through
// show(), which shares one window, visible flag and animation state, before reading server-side
// properties.
TEST(LauncherPlacement, TheLauncherIsCentredAFifthDownItsDisplay) {
  struct Case {
    const char* what;
    PlacementDisplay display;
    LogicalPosition expected;
  };
  // A scale of 2 makes 2880x1800 into 1440x900 logical, so x is (1440 - 640) / 2 = 400 and y is
  // 900 / 5 = 180. In the snapped case 0.3 * 2 = 0.6 rounds to 1 physical pixel, or 0.5 logical,
  // while 0.2 * 2 = 0.4 rounds to 0.
  const Case cases[] = {
      {"plain", {0, 0, 1280, 800, 1.0}, {320, 160}},
      {"scaled", {0, 0, 2880, 1800, 2.0}, {400, 180}},
      {"fractional scale", {0, 0, 1280, 800, 1.25}, {192, 128}},
      {"a display to the right", {1440, 0, 2560, 1440, 2.0}, {1440 + 320, 144}},
      {"an origin snapped to whole pixels", {0.3, 0.2, 1280, 800, 2.0}, {0.5 + 0, 0 + 80}},
      {"halves snap away from zero", {-0.25, 0.25, 1280, 800, 2.0}, {-0.5, 0.5 + 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogicalPosition position = launcher_first_position(c.display);
    EXPECT_DOUBLE_EQ(position.x, c.expected.x);
    EXPECT_DOUBLE_EQ(position.y, c.expected.y);
  }
}

class LauncherPlacementX11 : public X11LauncherFixture {
 protected:
  void SetUp() override {
    X11LauncherFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the window is used.
    if (IsSkipped() || HasFatalFailure())
      return;
    // The fixture shows the window; these tests start from a hidden one.
    ASSERT_TRUE(window->window().hide());
    // The base fixture's window is moved from here on. Later code reaches it through launcher, and
    // its native handle through x11.
    launcher = SharedLauncherWindow(std::move(window));
    other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
  }
  // gtest calls TearDown after a skipped or failed SetUp too, so other may still be null. The
  // window is released before the base fixture is torn down.
  void TearDown() override {
    if (other != nullptr)
      XCloseDisplay(other);
    shell.reset();
    launcher.reset();
    X11LauncherFixture::TearDown();
  }

  std::pair<int, int> position_on_screen() {
    pump();
    int x = -1;
    int y = -1;
    ::Window child = None;
    // Translating the window's own (0, 0) into root coordinates gives a screen position in
    // physical pixels, whatever the window's parent is.
    XTranslateCoordinates(other, static_cast<::Window>(x11->native_window()),
                          DefaultRootWindow(other), 0, 0, &x, &y, &child);
    return {x, y};
  }
  void set_resources(const std::string& resources) {
    XChangeProperty(other, DefaultRootWindow(other), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    // Waits until the server has handled the change, so that a read over the launcher's own
    // connection cannot come before it.
    XSync(other, False);
  }
  // Reads at most 64 32-bit items. A property that is absent or has another format gives an empty
  // vector.
  std::vector<long> property(const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(other, static_cast<::Window>(x11->native_window()),
                       XInternAtom(other, name, False), 0, 64, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    std::vector<long> items;
    // Xlib returns format 32 data as an array of long, even where long has 64 bits, so the items
    // are read as long and not as a 32-bit type.
    if (data != nullptr && format == 32)
      items.assign(reinterpret_cast<const long*>(data),
                   reinterpret_cast<const long*>(data) + count);
    if (data != nullptr)
      XFree(data);
    return items;
  }
  std::expected<void, qv_base::ErrorChain> show(LauncherActivation activation) {
    return show_launcher(launcher, visible, animation, activation);
  }

  SharedLauncherWindow launcher;
  LauncherVisibleFlag visible = std::make_shared<std::atomic<bool>>(false);
  SharedLauncherAnimation animation = std::make_shared<LauncherAnimationState>();
  Display* other = nullptr;
};

TEST_F(LauncherPlacementX11, TheFirstActivationPlacesItAndLaterOnesKeepWhereItWasLeft) {
  ASSERT_TRUE(show(LauncherActivation::leave_inactive));
  EXPECT_EQ(position_on_screen(), std::pair(0, 0)) << "a show without activation stays put";
  EXPECT_FALSE(launcher->properties().backdrop_installed.get());

  // The launcher is already visible here. The earlier inactive show did not use up the first
  // placement, so this activation still moves it to (320, 160).
  ASSERT_TRUE(show(LauncherActivation::activate));
  EXPECT_EQ(position_on_screen(), std::pair(320, 160));
  EXPECT_TRUE(launcher->properties().backdrop_installed.get());

  ASSERT_TRUE(hide_launcher_immediately(launcher, visible, animation));
  // Another client moves the window while it is hidden. The next activation must keep (50, 70) and
  // not centre it again.
  XMoveWindow(other, static_cast<::Window>(x11->native_window()), 50, 70);
  XSync(other, False);
  ASSERT_TRUE(show(LauncherActivation::activate));
  EXPECT_EQ(position_on_screen(), std::pair(50, 70));
}

TEST_F(LauncherPlacementX11, OnAScaledScreenThePositionIsInLogicalPixels) {
  // The window already exists from SetUp, so this also covers a scale that changes between
  // creation and the first activation.
  set_resources("Xft.dpi:\t120\n");  // 1.25 physical pixels per logical one
  ASSERT_TRUE(show(LauncherActivation::activate));
  // 1280x800 physical is 1024x640 logical: (192, 128), or (240, 160) physical.
  EXPECT_EQ(position_on_screen(), std::pair(240, 160));
}

TEST_F(LauncherPlacementX11, AnActivatedLauncherFloatsOnEveryDesktopOffTheTaskbar) {
  ASSERT_TRUE(show(LauncherActivation::activate));
  const auto atom = [&](const char* name) {
    return static_cast<long>(XInternAtom(other, name, False));
  };
  // The vectors are compared whole, so an extra state, a missing one or a different order fails
  // the test.
  EXPECT_EQ(
      property("_NET_WM_STATE"),
      (std::vector<long>{atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"),
                         atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")}));
  // 0xFFFFFFFF, all desktops: Xlib hands 32-bit items back sign-extended.
  EXPECT_EQ(property("_NET_WM_DESKTOP"), std::vector<long>{-1});
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(other, static_cast<::Window>(x11->native_window()), &attributes),
            0);
  // IsViewable means that the window and all its ancestors are mapped, which is more than a map
  // request having been sent.
  EXPECT_EQ(attributes.map_state, IsViewable);
}

TEST_F(LauncherPlacementX11, AShowTheServerRefusesLeavesTheLauncherHidden) {
  // Destroying the window from the second connection leaves the launcher with a dead window id, so
  // both the show and the hide that recovers from it fail.
  XDestroyWindow(other, static_cast<::Window>(x11->native_window()));
  XSync(other, False);
  ::testing::internal::CaptureStderr();
  const auto shown = show(LauncherActivation::activate);
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text(), "failed to show launcher window");
  EXPECT_FALSE(visible->load());
  // The failed show takes generation 1 and the recovery takes 2. The phase ends as hidden even
  // though the recovery's own hide was refused.
  EXPECT_EQ(animation->snapshot(), (LauncherAnimationSnapshot{2, LauncherPhase::hidden}));
  EXPECT_TRUE(
      written.starts_with("qv-background failed to recover hidden launcher state: "
                          "failed to hide launcher window: "))
      << written;
}

}  // namespace
