/*
 * Looks at other clients' windows over an X connection of its own, asking the server anew for each
 * answer. Xlib has one error handler per process, so all observers share a locked set of their
 * displays: connect adds a display before the first query and the connection's destructor takes it
 * out. A query on a window that has vanished therefore fails with an ordinary zero status, which
 * the methods turn into false or no value.
 */
#include "qv_testkit/display/window_observer.hpp"

#include <cstdio>
#include <mutex>
#include <set>

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv_testkit {

namespace {

// The observed program may destroy a window between two queries; Xlib would
// end this process on the BadWindow that follows. Errors of observer
// connections are expected and dropped; any other goes to the handler that
// was there before (the window stand-in's, when this process has windows).
struct ObserverErrors {
  std::mutex mutex;
  std::set<Display*> observers;
  XErrorHandler previous = nullptr;
};

ObserverErrors& observer_errors() {
  static ObserverErrors errors;
  return errors;
}

// Runs for X errors on any connection of the process. The lock covers only the lookup and is
// released before the earlier handler is called, so that handler does not run under it.
int drop_observer_errors(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    ObserverErrors& errors = observer_errors();
    const std::lock_guard lock(errors.mutex);
    if (errors.observers.contains(display))
      return 0;
    previous = errors.previous;
  }
  if (previous != nullptr)
    return previous(display, error);
  std::fprintf(stderr, "an X request failed: error %d, request %d\n", error->error_code,
               error->request_code);
  return 0;
}

void watch_errors_of(Display* display) {
  // Installed once only: a second XSetErrorHandler would return drop_observer_errors itself as the
  // previous handler, and an error of another connection would then recurse without end.
  static std::once_flag installed;
  std::call_once(installed, [] {
    ObserverErrors& errors = observer_errors();
    const std::lock_guard lock(errors.mutex);
    errors.previous = XSetErrorHandler(drop_observer_errors);
  });
  ObserverErrors& errors = observer_errors();
  const std::lock_guard lock(errors.mutex);
  errors.observers.insert(display);
}

void forget_errors_of(Display* display) {
  ObserverErrors& errors = observer_errors();
  const std::lock_guard lock(errors.mutex);
  errors.observers.erase(display);
}

std::optional<std::string> window_name(Display* display, ::Window window) {
  XTextProperty property{};
  // A window without a WM_NAME, or one already destroyed, gives no name rather than an empty one,
  // so it cannot match even an empty title.
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr)
    return std::nullopt;
  std::string name(reinterpret_cast<const char*>(property.value), property.nitems);
  XFree(property.value);
  return name;
}

}  // namespace

struct XWindowObserver::Connection {
  Display* display = nullptr;

  ~Connection() {
    if (display == nullptr)
      return;
    // Errors of requests still under way arrive during this sync, while the display is still in
    // the set; forgetting it first would send them to the previous handler.
    XSync(display, False);
    forget_errors_of(display);
    XCloseDisplay(display);
  }
};

XWindowObserver::XWindowObserver(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XWindowObserver::~XWindowObserver() = default;

std::expected<std::unique_ptr<XWindowObserver>, qv_base::ErrorChain> XWindowObserver::connect(
    const std::string& display) {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(display.c_str());
  if (connection->display == nullptr)
    return std::unexpected(qv_base::ErrorChain("cannot open the X display " + display));
  watch_errors_of(connection->display);
  return std::unique_ptr<XWindowObserver>(new XWindowObserver(std::move(connection)));
}

std::optional<std::uint64_t> XWindowObserver::top_level_titled(std::string_view title) const {
  Display* display = connection_->display;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return std::nullopt;
  std::optional<std::uint64_t> found;
  // The server lists children from the bottom of the stack to the top, so among windows with the
  // same title the lowest one is returned.
  for (unsigned index = 0; index < count && !found; ++index) {
    if (window_name(display, children[index]) == title)
      found = children[index];
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

bool XWindowObserver::viewable(std::uint64_t window) const {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(connection_->display, static_cast<::Window>(window), &attributes) == 0)
    return false;
  // A mapped window under an unmapped ancestor reports IsUnviewable, so comparing with IsViewable
  // covers the ancestors without walking up the tree.
  return attributes.map_state == IsViewable;
}

std::optional<std::uint64_t> XWindowObserver::focused() const {
  ::Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(connection_->display, &focus, &revert_to);
  // None and PointerRoot are reserved values in place of a window id, so neither may reach the
  // caller as a window.
  if (focus == None || focus == PointerRoot)
    return std::nullopt;
  return focus;
}

}  // namespace qv_testkit
