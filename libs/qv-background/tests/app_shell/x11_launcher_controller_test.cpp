// The launcher controller in a real X11 window under a private Xvfb: a
// press on the card's free space hands the window to the window manager as
// a move, and the window manager's close request leaves the window to the
// launcher. Another connection plays the window manager.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app_shell/controller_fixture.hpp"
#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/xvfb_server.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xlib.h>

namespace qv_background::testing {
namespace {

namespace gen = generated_LauncherWindow;
namespace ui = qv_platform::ui;

// A second client that takes the window manager's part: it receives what is
// sent to the root window for the window manager.
struct WindowManager {
  // XOpenDisplay returns null when it cannot connect, and the constructor does not report it.
  // SetUp checks `display` before any test uses the other methods.
  explicit WindowManager(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~WindowManager() {
    if (display != nullptr)
      XCloseDisplay(display);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // In X11, the client that selects SubstructureRedirectMask on the root window is the window
  // manager, and the server grants it to one client at a time. XSelectInput only queues the
  // request, so the XSync round trip ensures it is in force before the launcher's own connection
  // sends anything more.
  void take_over() const {
    XSelectInput(display, DefaultRootWindow(display),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display, False);
  }
  // The next move-or-resize request, if one came.
  std::optional<XClientMessageEvent> move_request() const {
    // The round trip brings in what the server has already sent to this client, so an empty queue
    // afterwards means that no request had come.
    XSync(display, False);
    const Atom wanted = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    // Events of other kinds are taken off the queue and dropped. A call that returns nullopt has
    // therefore emptied it, and the next call sees only what arrived since.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == wanted)
        return event.xclient;
    }
    return std::nullopt;
  }
  // Builds the standard close message: type WM_PROTOCOLS, 32-bit data, and WM_DELETE_WINDOW as the
  // first item. With NoEventMask the server delivers it to the client that created the window,
  // whatever events that client selected.
  void request_close(std::uint64_t window) const {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = static_cast<::Window>(window);
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, message.xclient.window, False, NoEventMask, &message);
    XSync(display, False);
  }

  Display* display;
};

// Sets up a launcher window on its own X server with a manual clock, and a second connection as
// window manager. A skip in SetUp leaves the later members empty, and TearDown still runs, so
// every member it resets must allow being empty.
class X11LauncherController : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_PINNED_FONTS();
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    loop = ui::EventLoop::create(clock).value();
    backend = std::make_unique<gen::X11LauncherBackend>(*loop, measurer,
                                                        ui::X11WindowOptions{server->display()});
    controller.emplace(LauncherController::with_view_model_and_client(
                           *backend,
                           LauncherViewModel::fixture_with_autocomplete(
                               view_model::fixture_autocomplete_snapshot()),
                           std::make_shared<TestNoopLaunchClient>())
                           .value());
    // The cast gives null if the backend made some other kind of adapter, and the assertion then
    // stops the test before `x11` is used.
    x11 = dynamic_cast<ui::X11WindowAdapter*>(&controller->window().window().adapter());
    ASSERT_NE(x11, nullptr);
    wm = std::make_unique<WindowManager>(server->display());
    ASSERT_NE(wm->display, nullptr);
  }
  // Users go before what they use: the controller was built on the backend, the backend on the
  // loop, and both X connections need the server. Keep this order when adding a member.
  void TearDown() override {
    wm.reset();
    controller.reset();
    backend.reset();
    loop.reset();
    server.reset();
  }
  // X events are delivered first, then the loop runs what they queued. Further turns pick up work
  // caused by the earlier ones, and the fixed count ends even if events keep coming.
  void pump() {
    for (int turn = 0; turn < 3; ++turn) {
      x11->deliver_pending();
      loop->process_pending();
    }
  }
  // A point of the toolbar's free space, in the window (which sits at the
  // root's origin, as nothing moves it).
  ui::Point free_toolbar_space() {
    for (const ui::PlacedItem& placed : ui::place_items(controller->window().window().root())) {
      // The toolbar is recognised by address, not by type or position. A toolbar placed at (0, 0)
      // with height 40 gives the point (400, 20), so the spot 400 to the right must stay free of
      // controls.
      if (&placed.ref.item() == &controller->window().root().toolbar)
        return {placed.bounds.x + 400, placed.bounds.y + placed.bounds.height / 2};
    }
    ADD_FAILURE() << "no toolbar in the window";
    return {};
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  qv_testkit::ManualClock clock;
  std::unique_ptr<ui::EventLoop> loop;
  const ui::PangoTextMeasurer measurer;
  std::unique_ptr<gen::X11LauncherBackend> backend;
  std::optional<LauncherController> controller;
  // Not owned: it points at the adapter of the controller's window and is valid only while
  // `controller` holds a value.
  ui::X11WindowAdapter* x11 = nullptr;
  std::unique_ptr<WindowManager> wm;
};

TEST_F(X11LauncherController, APressOnTheCardsFreeSpaceMovesTheWindowFromThatPress) {
  controller->window().window().show();
  pump();
  // Comes after show() and pump(), because once a client holds the redirect, the server sends it
  // the map requests instead of carrying them out, and this one never maps a window.
  wm->take_over();
  controller->window().callbacks().begin_window_drag.call();
  EXPECT_FALSE(wm->move_request()) << "no press is being handled: nothing to move from";

  // The click is not followed by a pump() in the test, so the window handles the press through
  // this callback.
  auto typer = qv_testkit::XTestTyper::connect(server->display(), [this] { pump(); });
  ASSERT_TRUE(typer) << typer.error();
  const ui::Point at = free_toolbar_space();
  (*typer)->move_pointer(static_cast<int>(at.x), static_cast<int>(at.y));
  (*typer)->click();
  const std::optional<XClientMessageEvent> move = wm->move_request();
  ASSERT_TRUE(move) << "the window manager was not asked to move the window";
  EXPECT_EQ(move->window, static_cast<::Window>(x11->native_window()));
  // The message carries root coordinates. They equal the window's coordinates only because the
  // window sits at the root's origin.
  EXPECT_EQ(move->data.l[0], static_cast<long>(at.x));
  EXPECT_EQ(move->data.l[1], static_cast<long>(at.y));
  EXPECT_EQ(move->data.l[2], 8) << "_NET_WM_MOVERESIZE_MOVE";
  EXPECT_EQ(move->data.l[3], 1) << "the left button";
}

TEST_F(X11LauncherController, TheWindowManagersCloseRequestHidesThroughTheAnimation) {
  ASSERT_TRUE(show_launcher(controller->weak().upgrade(), controller->launcher_visible(),
                            controller->animation(), LauncherActivation::leave_inactive));
  // Time passes only through advance(), so the close request arrives at exactly 80 ms after the
  // launcher was shown.
  clock.advance(std::chrono::milliseconds(80));
  pump();
  wm->request_close(x11->native_window());
  pump();
  EXPECT_TRUE(controller->is_visible()) << "the toolkit keeps it shown while it fades";
  // The shared flag drops as soon as the request is handled, while the window itself stays up
  // until the animation ends 100 ms of clock time later.
  EXPECT_FALSE(controller->launcher_visible()->load());
  EXPECT_EQ(controller->animation()->snapshot().phase, LauncherPhase::hiding);
  clock.advance(std::chrono::milliseconds(100));
  pump();
  EXPECT_FALSE(controller->is_visible());
}

}  // namespace
}  // namespace qv_background::testing
