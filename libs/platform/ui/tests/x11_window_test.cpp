// The X11 window under a private Xvfb: its properties as another client
// reads them, its size, its pixels against the offscreen frame, XTest typing
// and clicks, the colour scheme of the root window, the close request, what
// a launcher panel asks of the window manager, and the rendering notifier.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drawing_probes.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/window.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/xvfb_server.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace qv_platform::ui;
using qv_platform::ui::testing::place;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;

// A small launcher: a card, a prompt and a key scope that records its keys.
class Launcher final : public Component {
 public:
  // The tests depend on these positions. The card covers x 10 to 130 and y 10 to 70, the prompt x
  // 140 to 310 and y 10 to 40, the scope the same x and y 50 to 80. Moving an item means changing
  // the probed pixels and the click position too.
  Launcher() {
    window.title.set("Quorvel launcher");
    window.no_frame.set(true);
    window.background.set("#202024"_rgba);
    window.width.set(320);
    // The window is two taller than its content, so the initial 100 gives 102.
    window.height.set_binding([this] { return content_height.get() + 2; });
    place(card, {10, 10, 120, 60});
    card.background.set("#8B9BFF"_rgba);
    card.border_width.set(2);
    card.border_color.set("#FF7A7A"_rgba);
    card.border_radius.set(8);
    place(prompt, {140, 10, 170, 30});
    prompt.font_size.set(14);
    prompt.color.set("#EDEDEF"_rgba);
    place(scope, {140, 50, 170, 30});
    // Accepting each key and keeping a copy lets a test compare the whole sequence after typing.
    scope.key_pressed.set_handler([this](const KeyEvent& event) {
      keys.push_back(event);
      return EventResult::accept;
    });
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Launcher::window>({
        node<&Launcher::card>(),
        node<&Launcher::prompt>(),
        node<&Launcher::scope>(),
    }));
    return kShape;
  }

  WindowItem window;
  BorderedRectangleItem card;
  TextInputItem prompt;
  FocusScopeItem scope;
  Property<Length> content_height{100};
  std::vector<KeyEvent> keys;
};

// A second client of the server, as another program (or the desktop) is.
struct OtherClient {
  // XOpenDisplay returns null when it cannot connect; SetUp() checks for that before a test uses
  // the client.
  explicit OtherClient(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~OtherClient() {
    if (display != nullptr)
      XCloseDisplay(display);
  }
  // The struct owns its connection, and a copy would close it a second time.
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // False creates the atom if the server lacks it. Atoms belong to the server, not to a
  // connection, so these values can be compared with the ones the window wrote.
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }

  // The property's items: bytes for format 8, longs for formats 16 and 32.
  struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::string bytes;
    std::vector<long> items;
  };
  PropertyValue property(::Window window, const char* name) const {
    PropertyValue value;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1024 units of 32 bits, 4096 bytes, and leaves the property in place. If the
    // window has no such property, the type comes back as None and both containers stay empty.
    XGetWindowProperty(display, window, atom(name), 0, 1024, False, AnyPropertyType, &value.type,
                       &value.format, &count, &after, &data);
    if (data != nullptr && value.format == 8)
      value.bytes.assign(reinterpret_cast<const char*>(data), count);
    else if (data != nullptr)
      value.items.assign(reinterpret_cast<const long*>(data),
                         reinterpret_cast<const long*>(data) + count);
    // Xlib allocates the buffer, so it must be given back with XFree once the items are copied.
    if (data != nullptr)
      XFree(data);
    return value;
  }

  // A null scheme removes the property instead of writing an empty one, so a test can tell "not
  // set" from "set to something unknown".
  void set_scheme(const char* scheme) const {
    const ::Window root = DefaultRootWindow(display);
    if (scheme == nullptr)
      XDeleteProperty(display, root, atom("_QV_COLOR_SCHEME"));
    else
      XChangeProperty(display, root, atom("_QV_COLOR_SCHEME"), XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(scheme),
                      static_cast<int>(std::string(scheme).size()));
    // Waits until the server has handled the change, so that the next pump() can find its
    // notification.
    XSync(display, False);
  }

  Display* display;
};

// Each test gets its own server, clock, loop and window. Test and window share one thread, so
// nothing the server sends is seen until pump() runs.
class X11WindowTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: the adapter needs the server, loop and measurer, and the
  // window takes over the adapter. Where Xvfb cannot start, the tests are skipped rather than
  // failed.
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    loop = EventLoop::create(clock).value();
    measurer = std::make_unique<PangoTextMeasurer>();
    auto opened = X11WindowAdapter::open(*loop, *measurer, {.display = server->display()});
    ASSERT_TRUE(opened) << opened.error().message;
    // The plain pointer is taken before ownership moves into the window; it is valid only while
    // the window lives.
    x11 = opened->get();
    window = std::make_unique<ui::Window>(*loop, launcher, std::move(*opened), *measurer);
    // The adapter exists before its window does, so it is told about the window in a separate
    // step.
    x11->attach(*window);
    other = std::make_unique<OtherClient>(server->display());
    ASSERT_NE(other->display, nullptr);
  }

  // Both X clients close before the server stops, and the window goes before the loop it refers
  // to. The server must be gone before the child processes are counted. GoogleTest also calls
  // TearDown() after a skipped or failed SetUp(), when some pointers are still null, and reset()
  // accepts that.
  void TearDown() override {
    other.reset();
    window.reset();
    loop.reset();
    server.reset();
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a child was left behind";
  }

  // Lets the window read what the server sent and finish the turn (a frame
  // requested in one turn is drawn in the next).
  void pump() {
    for (int turn = 0; turn < 3; ++turn) {
      // Events come first, so that the work they cause is handled by the loop in the same turn.
      x11->deliver_pending();
      loop->process_pending();
    }
  }

  void show() {
    window->show();
    pump();
  }

  // The typer gets pump() as its callback, since the window can read its events only on this
  // thread. On failure the result is null, so callers must check it before typing.
  std::unique_ptr<qv_testkit::XTestTyper> typer() {
    auto connected = qv_testkit::XTestTyper::connect(server->display(), [this] { pump(); });
    // The streamed error() is evaluated only if the expectation fails, so it is not called on a
    // successful result.
    EXPECT_TRUE(connected) << connected.error();
    return connected ? std::move(*connected) : nullptr;
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  qv_testkit::ManualClock clock;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<PangoTextMeasurer> measurer;
  // The window shares ownership of its root component, and the fixture's own reference lets tests
  // change it directly.
  std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
  X11WindowAdapter* x11 = nullptr;
  std::unique_ptr<ui::Window> window;
  std::unique_ptr<OtherClient> other;
};

TEST_F(X11WindowTest, ItsPropertiesReadBackFromAnotherClient) {
  show();
  const auto id = static_cast<::Window>(x11->native_window());
  EXPECT_EQ(other->property(id, "WM_NAME").bytes, "Quorvel launcher");
  const auto net_name = other->property(id, "_NET_WM_NAME");
  EXPECT_EQ(net_name.type, other->atom("UTF8_STRING"));
  EXPECT_EQ(net_name.bytes, "Quorvel launcher");
  // Before make_floating_panel() the window asks only to stay above others.
  EXPECT_EQ(other->property(id, "_NET_WM_STATE").items,
            std::vector<long>{static_cast<long>(other->atom("_NET_WM_STATE_ABOVE"))});
  // The first item, 2, says that the decorations field is set; the third is that field, and 0
  // there means no frame.
  EXPECT_EQ(other->property(id, "_MOTIF_WM_HINTS").items, (std::vector<long>{2, 0, 0, 0, 0}));
  // Announcing WM_DELETE_WINDOW makes a window manager send a message on close instead of cutting
  // the connection.
  EXPECT_EQ(other->property(id, "WM_PROTOCOLS").items,
            std::vector<long>{static_cast<long>(other->atom("WM_DELETE_WINDOW"))});

  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(other->display, id, &attributes), 0);
  EXPECT_EQ(attributes.depth, 32) << "an ARGB visual";
  EXPECT_EQ(attributes.map_state, IsViewable);

  // The dash is not in Latin-1, so this title shows that the name is written as UTF-8.
  launcher->window.title.set("Quorvel — chat");
  launcher->window.no_frame.set(false);
  pump();
  EXPECT_EQ(other->property(id, "_NET_WM_NAME").bytes, "Quorvel — chat");
  // Type None means the property was removed: a framed window leaves the decision to the window
  // manager.
  EXPECT_EQ(other->property(id, "_MOTIF_WM_HINTS").type, static_cast<Atom>(None));

  window->hide();
  pump();
  ASSERT_NE(XGetWindowAttributes(other->display, id, &attributes), 0);
  EXPECT_EQ(attributes.map_state, IsUnmapped);
}

TEST_F(X11WindowTest, ItsSizeFollowsTheContentAndStaysFixed) {
  show();
  const auto id = static_cast<::Window>(x11->native_window());
  // Equal minimum and maximum hints are what keep a user from resizing the window. The ASSERT
  // macros return from the lambda only, so a failure there does not end the test.
  const auto expect_size = [&](int width, int height) {
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(other->display, id, &attributes), 0);
    EXPECT_EQ(attributes.width, width);
    EXPECT_EQ(attributes.height, height);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(other->display, id, &hints, &supplied), 0);
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, width);
    EXPECT_EQ(hints.max_width, width);
    EXPECT_EQ(hints.min_height, height);
    EXPECT_EQ(hints.max_height, height);
  };
  expect_size(320, 102);
  // 240.5 + 2 = 242.5, which becomes 243 whole pixels.
  launcher->content_height.set(240.5F);
  pump();
  expect_size(320, 243);
  ASSERT_NE(x11->last_frame(), nullptr);
  // The frame must have been drawn again at the new size, not merely the window resized.
  EXPECT_EQ(x11->last_frame()->height(), 243);
}

TEST_F(X11WindowTest, TheServersPixelsAreTheFrame) {
  show();
  const Image* frame = x11->last_frame();
  ASSERT_NE(frame, nullptr);
  const auto captured = x11->capture_from_server();
  ASSERT_TRUE(captured) << captured.error().message;
  // In order: background, card centre, the card's 2 px left border, its rounded corner, background
  // below the items, and the last pixel of the 320 by 102 window.
  const Point probes[] = {{5, 5}, {70, 40}, {11, 40}, {10, 10}, {300, 90}, {319, 101}};
  for (const Point at : probes) {
    EXPECT_TRUE(qv_testkit::probe(*captured, at, frame->pixel(int(at.x), int(at.y))))
        << "on the server";
  }
  // Two blank images would also agree with each other, so the frame is checked against the known
  // colours as well.
  EXPECT_TRUE(qv_testkit::probe(*frame, {70, 40}, "#8B9BFF"_rgba));
  EXPECT_TRUE(qv_testkit::probe(*frame, {11, 40}, "#FF7A7A"_rgba));
  EXPECT_TRUE(qv_testkit::probe(*frame, {300, 90}, "#202024"_rgba));

  const qv_testkit::TempDir dir;
  ASSERT_TRUE(x11->capture_png(dir.path() / "frame.png"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "frame.png"));
}

TEST_F(X11WindowTest, TheRenderingNotifierHearsOfEachFrameBeforeItReachesTheServer) {
  // Pairs each state with the frame count at the moment of the call, which is how the order of
  // drawing and sending becomes visible.
  struct Heard {
    RenderingState state;
    std::uint64_t frames_on_the_server;
    bool operator==(const Heard&) const = default;
  };
  std::vector<Heard> heard;
  ASSERT_TRUE(x11->set_rendering_notifier([&](RenderingState state) {
    heard.push_back({state, x11->frames_drawn()});
  }));
  show();
  ASSERT_EQ(x11->frames_drawn(), 1U);
  // Both calls see a count of 0, so the first frame is counted only after after_rendering has been
  // reported.
  EXPECT_EQ(heard, (std::vector<Heard>{{RenderingState::before_rendering, 0},
                                       {RenderingState::after_rendering, 0}}));

  launcher->content_height.set(150.0F);
  pump();
  ASSERT_EQ(x11->frames_drawn(), 2U);
  EXPECT_EQ(heard.size(), 4U);
  // The second frame adds two more calls, and its last one still sees only the first frame
  // counted.
  EXPECT_EQ(heard.back(), (Heard{RenderingState::after_rendering, 1}));
}

TEST_F(X11WindowTest, ASnapshotDrawsEveryChangeMadeSoFar) {
  show();
  // There is no pump() between this change and the snapshot, so the new colour can appear only if
  // the snapshot draws by itself.
  launcher->card.background.set("#30C060"_rgba);
  const auto snapshot = x11->take_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->width, 320);
  ASSERT_EQ(snapshot->height, 102);
  // Four bytes a pixel and no padding at the row ends, which the index below relies on.
  ASSERT_EQ(snapshot->rgba.size(), 4U * 320 * 102);
  const auto at = [&](int x, int y) {
    // Rows follow each other from the top: (70, 40) is pixel 40 × 320 + 70 = 12870, so its bytes
    // start at 51480.
    const std::uint8_t* pixel = &snapshot->rgba[4 * static_cast<std::size_t>(y * 320 + x)];
    return Rgba8{pixel[0], pixel[1], pixel[2], pixel[3]};
  };
  EXPECT_EQ(at(70, 40), "#30C060"_rgba) << "drawn now, not at the next turn";
  EXPECT_EQ(at(300, 90), "#202024"_rgba);
}

TEST_F(X11WindowTest, TypedTextArrivesExactly) {
  show();
  // Keys go to the focused item, so the prompt needs the focus before typing starts.
  ASSERT_TRUE(window->set_focus(*launcher, launcher->prompt));
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  // Mixes ASCII, an accented letter and right-to-left letters, which must be stored in the order
  // they were typed.
  keys->type_text("Hello é שלום");
  EXPECT_EQ(launcher->prompt.text.get(), "Hello é שלום");
}

TEST_F(X11WindowTest, SpecialKeysGiveTheirTextsAndModifiers) {
  show();
  ASSERT_TRUE(window->set_focus(*launcher, launcher->scope));
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  // The name is an X keysym name, and held lists the modifiers kept down during the press.
  struct Press {
    const char* name;
    KeyModifiers held;
    KeyEvent expected;
  };
  // Both Enter keys give the same newline, and a letter or comma pressed with Control, Alt or Meta
  // keeps its plain text, with the modifier reported beside it.
  const Press presses[] = {
      {"Escape", {}, {std::string(key_text::kEscape), {}}},
      {"Left", {}, {std::string(key_text::kLeftArrow), {}}},
      {"Right", {}, {std::string(key_text::kRightArrow), {}}},
      {"Up", {.shift = true}, {std::string(key_text::kUpArrow), {.shift = true}}},
      {"Down", {}, {std::string(key_text::kDownArrow), {}}},
      {"Return", {}, {"\n", {}}},
      {"KP_Enter", {}, {"\n", {}}},
      {"comma", {.control = true}, {",", {.control = true}}},
      {"a", {.control = true}, {"a", {.control = true}}},
      {"x", {.alt = true}, {"x", {.alt = true}}},
      {"k", {.meta = true}, {"k", {.meta = true}}},
      {"BackSpace", {}, {std::string(key_text::kBackspace), {}}},
      {"Delete", {}, {std::string(key_text::kDelete), {}}},
  };
  for (const Press& press : presses)
    keys->press_key(press.name, press.held);
  // An equal count also shows that the held modifier keys add no events of their own, and it keeps
  // the indexing below in range.
  ASSERT_EQ(launcher->keys.size(), std::size(presses));
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    EXPECT_EQ(launcher->keys[i].text, presses[i].expected.text) << presses[i].name;
    EXPECT_EQ(launcher->keys[i].modifiers, presses[i].expected.modifiers) << presses[i].name;
  }
}

TEST_F(X11WindowTest, AClickFocusesWhatItLandsOn) {
  show();
  // The focus starts on another item, so only the click can bring it to the prompt.
  ASSERT_TRUE(window->set_focus(*launcher, launcher->scope));
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  // The point is inside the prompt's area, x 140 to 310 and y 10 to 40.
  keys->move_pointer(200, 20);
  keys->click();
  const auto focused = window->focused_item();
  ASSERT_TRUE(focused);
  // Compares addresses: it must be this very item, not one that looks equal.
  EXPECT_EQ(&focused->item(), &launcher->prompt);
  EXPECT_TRUE(launcher->prompt.has_focus.get()) << "the window is active";
}

TEST_F(X11WindowTest, TheRootWindowsSchemeIsFollowed) {
  // Written after SetUp() opened the adapter but before the window is shown.
  other->set_scheme("light");
  show();
  EXPECT_EQ(window->color_scheme(), ColorScheme::light) << "read when the window opens";

  int reports = 0;
  // The scheme in force when the watcher is made is not reported, so the count starts from the
  // first change.
  const ChangeWatcher<ColorScheme> watcher([&] { return window->color_scheme(); },
                                           [&](ColorScheme) { ++reports; });
  other->set_scheme("dark");
  pump();
  EXPECT_EQ(window->color_scheme(), ColorScheme::dark);
  EXPECT_EQ(reports, 1) << "the change is reported once";
  // The server announces a rewritten property even if its value is the same, so the window has to
  // compare before it reports.
  other->set_scheme("dark");
  pump();
  EXPECT_EQ(reports, 1) << "the same scheme again is no change";
  // A value that is neither "light" nor "dark" is read as unknown.
  other->set_scheme("sepia");
  pump();
  EXPECT_EQ(window->color_scheme(), ColorScheme::unknown);
  other->set_scheme(nullptr);
  pump();
  EXPECT_EQ(window->color_scheme(), ColorScheme::unknown);
  // Light to dark and dark to unknown make two; removing the property leaves the scheme unknown
  // and adds none.
  EXPECT_EQ(reports, 2);
}

TEST_F(X11WindowTest, TheCloseRequestHidesTheWindowOnlyWhenTheHookSaysSo) {
  // Sends what a window manager sends when the user clicks the close button.
  const auto request_close = [&] {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = static_cast<::Window>(x11->native_window());
    message.xclient.message_type = other->atom("WM_PROTOCOLS");
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(other->atom("WM_DELETE_WINDOW"));
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(other->display, message.xclient.window, False, NoEventMask, &message);
    XSync(other->display, False);
    pump();
  };
  show();
  request_close();
  EXPECT_TRUE(x11->is_visible()) << "without a hook nothing happens";

  int requests = 0;
  x11->on_close_request([&] {
    ++requests;
    return CloseRequestResponse::keep_window_shown;
  });
  request_close();
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(x11->is_visible());

  x11->on_close_request([&] {
    ++requests;
    return CloseRequestResponse::hide_window;
  });
  request_close();
  // The second hook replaces the first: had both run, the count would be 3.
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(x11->is_visible());
}

TEST_F(X11WindowTest, APanelAsksTheWindowManagerToFloatAndActivateIt) {
  const ::Window root = DefaultRootWindow(other->display);
  // Watching the root's children is how a window manager hears EWMH requests.
  XSelectInput(other->display, root, SubstructureNotifyMask);
  // The selection must be in force on the server before the window sends its requests, or they
  // would be missed.
  XSync(other->display, False);
  show();
  const auto id = static_cast<::Window>(x11->native_window());

  ASSERT_TRUE(x11->make_floating_panel());
  const auto atom_of = [&](const char* name) { return static_cast<long>(other->atom(name)); };
  // The comparison includes the order of the atoms, so adding a state in another place fails here.
  EXPECT_EQ(other->property(id, "_NET_WM_STATE").items,
            (std::vector<long>{atom_of("_NET_WM_STATE_ABOVE"), atom_of("_NET_WM_STATE_STICKY"),
                               atom_of("_NET_WM_STATE_SKIP_TASKBAR"),
                               atom_of("_NET_WM_STATE_SKIP_PAGER")}));
  // 0xFFFFFFFF, all desktops: Xlib hands 32-bit items back sign-extended.
  EXPECT_EQ(other->property(id, "_NET_WM_DESKTOP").items, std::vector<long>{-1});

  ASSERT_TRUE(x11->activate());
  // Brings all events the server has sent so far into the local queue, which the loop below then
  // empties.
  XSync(other->display, False);
  std::vector<std::string> requests;
  bool activation_from_application = false;
  while (XPending(other->display) > 0) {
    XEvent event;
    XNextEvent(other->display, &event);
    // The same mask also brings notices of windows being mapped or configured; only messages about
    // this window count.
    if (event.type != ClientMessage || event.xclient.window != id)
      continue;
    char* name = XGetAtomName(other->display, event.xclient.message_type);
    requests.emplace_back(name);
    // In EWMH the first item of _NET_ACTIVE_WINDOW names the source of the request, and 1 stands
    // for a normal application.
    if (requests.back() == "_NET_ACTIVE_WINDOW")
      activation_from_application = event.xclient.data.l[0] == 1;
    XFree(name);
  }
  // One _NET_WM_STATE message has room for two atoms, so the added states take two messages.
  EXPECT_EQ(requests, (std::vector<std::string>{"_NET_WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP",
                                                "_NET_ACTIVE_WINDOW"}));
  EXPECT_TRUE(activation_from_application);

  ASSERT_TRUE(x11->move_to(240, 160));
  int x = -1;
  int y = -1;
  ::Window child = None;
  // Translates the window's own origin to root coordinates, which gives its place on the screen
  // whatever its parent is.
  XTranslateCoordinates(other->display, id, root, 0, 0, &x, &y, &child);
  EXPECT_EQ(std::pair(x, y), std::pair(240, 160));
}

TEST_F(X11WindowTest, TheScreensScaleComesFromXftDpi) {
  struct Case {
    const char* resources;  // RESOURCE_MANAGER, or none
    double scale;
  };
  // 96 dpi is scale 1, so 192 gives 2 and 120 gives 1.25. A missing, unreadable or zero value
  // falls back to 1, and so does a resource whose name only begins with Xft.dpi.
  const Case cases[] = {
      {nullptr, 1.0},
      {"Xft.dpi:\t192\n", 2.0},
      {"Xcursor.size: 24\nXft.dpi: 120\nXft.antialias: 1\n", 1.25},
      {"Xft.dpi:\tlarge\n", 1.0},
      {"Xft.dpi:\t0\n", 1.0},
      {"Xft.dpix:\t192\n", 1.0},
  };
  const ::Window root = DefaultRootWindow(other->display);
  for (const Case& c : cases) {
    // The cases share one server, so each must replace or remove what the one before it left.
    if (c.resources == nullptr)
      XDeleteProperty(other->display, root, XA_RESOURCE_MANAGER);
    else
      XChangeProperty(other->display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.resources),
                      static_cast<int>(std::string(c.resources).size()));
    XSync(other->display, False);
    // No pump() comes before this, so screen() has to ask the server itself. The size stays in
    // pixels, whatever the scale.
    EXPECT_EQ(x11->screen(), (X11Screen{0, 0, 1280, 800, c.scale}))
        << (c.resources == nullptr ? "none" : c.resources);
  }
}

TEST_F(X11WindowTest, AShowOrHideTheServerRefusesIsAnError) {
  // Another client may destroy any window; the next map is then refused.
  XDestroyWindow(other->display, static_cast<::Window>(x11->native_window()));
  XSync(other->display, False);
  // The refusal comes back from show() itself, although X reports errors asynchronously, and no
  // pump() is needed to see it.
  const auto shown = window->show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, UiError::Kind::platform);
  // Only the beginning is compared, so the details that follow the error name may vary.
  EXPECT_TRUE(shown.error().message.starts_with("the X server \"" + server->display() +
                                                "\" refused to map the window: BadWindow"))
      << shown.error().message;
  EXPECT_FALSE(x11->is_visible());
  // Hiding asks the server too and reports its refusal, even though the window already counts as
  // not visible.
  const auto hidden = window->hide();
  ASSERT_FALSE(hidden);
  EXPECT_NE(hidden.error().message.find("refused to unmap the window"), std::string::npos);
}

// Needs no running server, so it stands outside the fixture and runs even where Xvfb is absent.
TEST(X11Window, ADeadDisplayIsAnErrorNamingIt) {
  qv_testkit::ManualClock clock;
  const auto loop = EventLoop::create(clock).value();
  const PangoTextMeasurer measurer;
  const auto opened = X11WindowAdapter::open(*loop, measurer, {.display = ":4093"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, UiError::Kind::platform);
  EXPECT_EQ(opened.error().message, R"(cannot open the X display ":4093")");
}

// The check must give the same kind and the same message as open() does for a dead display, so
// that callers can rely on either.
TEST_F(X11WindowTest, TheDisplayCheckAnswersAsOpeningAWindowWould) {
  EXPECT_TRUE(check_x11_display({.display = server->display()}));
  const auto dead = check_x11_display({.display = ":4093"});
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().kind, UiError::Kind::platform);
  EXPECT_EQ(dead.error().message, R"(cannot open the X display ":4093")");
}

}  // namespace
