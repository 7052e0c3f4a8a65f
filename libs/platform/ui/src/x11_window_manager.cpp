// The X11 window's requests to the window manager (EWMH) and its screen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/quoted.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "x11_connection.hpp"
#include "x11_error_trap.hpp"

namespace qv_platform::ui {

namespace {

// The resolution at which one logical pixel is one physical pixel.
constexpr double kBaseDpi = 96.0;

// _NET_WM_STATE client messages: add the named states.
constexpr long kNetWmStateAdd = 1;
// _NET_ACTIVE_WINDOW source indication: a normal application.
constexpr long kFromApplication = 1;
// _NET_WM_DESKTOP: on every desktop.
constexpr long kAllDesktops = 0xFFFFFFFF;

enum PanelAtom : std::size_t {
  net_wm_state,
  net_wm_state_above,
  net_wm_state_sticky,
  net_wm_state_skip_taskbar,
  net_wm_state_skip_pager,
  net_wm_desktop,
  net_active_window,
  panel_atom_count,
};

constexpr std::array<const char*, panel_atom_count> kPanelAtomNames = {
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_DESKTOP",
    "_NET_ACTIVE_WINDOW",
};

// The states a launcher panel asks for, two to a client message.
constexpr std::array<std::array<PanelAtom, 2>, 2> kPanelStates = {{
    {net_wm_state_above, net_wm_state_sticky},
    {net_wm_state_skip_taskbar, net_wm_state_skip_pager},
}};

std::array<Atom, panel_atom_count> intern_panel_atoms(Display* display) {
  std::array<Atom, panel_atom_count> atoms{};
  XInternAtoms(display, const_cast<char**>(kPanelAtomNames.data()), panel_atom_count, False,
               atoms.data());
  return atoms;
}

// A message to the window manager about `window`, as EWMH sends them: to
// the root window, for whoever redirects or watches its children.
void send_to_window_manager(Display* display, ::Window root, ::Window window, Atom type,
                            const std::array<long, 5>& data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i)
    event.xclient.data.l[i] = data[i];
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The value of `name` in the server's resource database (the text xrdb
// loads into RESOURCE_MANAGER), read afresh: the one Xlib cached when the
// connection opened may be stale.
std::optional<std::string> server_resource(Display* display, ::Window root, std::string_view name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  const int status = XGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, 1 << 16, False,
                                        XA_STRING, &type, &format, &count, &after, &value);
  std::string database;
  if (status == Success && value != nullptr && format == 8)
    database.assign(reinterpret_cast<const char*>(value), count);
  if (value != nullptr)
    XFree(value);
  std::string_view rest = database;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(name) || !line.substr(name.size()).starts_with(':'))
      continue;
    line.remove_prefix(name.size() + 1);
    const std::size_t first = line.find_first_not_of(" \t");
    return std::string(first == std::string_view::npos ? "" : line.substr(first));
  }
  return std::nullopt;
}

double scale_factor_of(Display* display, ::Window root) {
  const std::optional<std::string> dpi_text = server_resource(display, root, "Xft.dpi");
  if (!dpi_text)
    return 1.0;
  double dpi = 0;
  const char* const end = dpi_text->data() + dpi_text->size();
  const auto [stop, error] = std::from_chars(dpi_text->data(), end, dpi);
  if (error != std::errc() || !(dpi > 0) ||
      dpi_text->find_first_not_of(" \t", stop - dpi_text->data()) != std::string::npos)
    return 1.0;
  return dpi / kBaseDpi;
}

std::expected<void, UiError> refused_unless_synced(detail::XErrorTrap& trap,
                                                   const std::string& display_name,
                                                   std::string_view what) {
  if (const std::optional<detail::XRequestError> refused = trap.sync())
    return std::unexpected(UiError::platform("the X server " + qv_base::quoted(display_name) +
                                             " refused to " + std::string(what) + ": " +
                                             refused->text));
  return {};
}

}  // namespace

X11Screen X11WindowAdapter::screen() const {
  const Connection x = connection();
  XWindowAttributes root{};
  XGetWindowAttributes(x.display, x.root, &root);
  return {root.x, root.y, root.width, root.height, scale_factor_of(x.display, x.root)};
}

std::expected<void, UiError> X11WindowAdapter::move_to(int x, int y) {
  const Connection c = connection();
  detail::XErrorTrap trap(c.display);
  XMoveWindow(c.display, c.window, x, y);
  return refused_unless_synced(trap, c.display_name, "move the window");
}

std::expected<void, UiError> X11WindowAdapter::make_floating_panel() {
  const Connection c = connection();
  const std::array<Atom, panel_atom_count> atoms = intern_panel_atoms(c.display);
  detail::XErrorTrap trap(c.display);
  std::array<Atom, 4> states{};
  std::size_t next = 0;
  for (const auto& pair : kPanelStates) {
    for (const PanelAtom state : pair)
      states[next++] = atoms[state];
    send_to_window_manager(c.display, c.root, c.window, atoms[net_wm_state],
                           {kNetWmStateAdd, static_cast<long>(atoms[pair[0]]),
                            static_cast<long>(atoms[pair[1]]), kFromApplication, 0});
  }
  // Without a window manager the properties are the whole of it; with one
  // that manages the window already, the messages above are what counts.
  XChangeProperty(c.display, c.window, atoms[net_wm_state], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()),
                  static_cast<int>(states.size()));
  XChangeProperty(c.display, c.window, atoms[net_wm_desktop], XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&kAllDesktops), 1);
  send_to_window_manager(c.display, c.root, c.window, atoms[net_wm_desktop],
                         {kAllDesktops, kFromApplication, 0, 0, 0});
  return refused_unless_synced(trap, c.display_name, "make the window a floating panel");
}

std::expected<void, UiError> X11WindowAdapter::activate() {
  const Connection c = connection();
  const std::array<Atom, panel_atom_count> atoms = intern_panel_atoms(c.display);
  detail::XErrorTrap trap(c.display);
  XRaiseWindow(c.display, c.window);
  send_to_window_manager(c.display, c.root, c.window, atoms[net_active_window],
                         {kFromApplication, CurrentTime, 0, 0, 0});
  return refused_unless_synced(trap, c.display_name, "activate the window");
}

}  // namespace qv_platform::ui
