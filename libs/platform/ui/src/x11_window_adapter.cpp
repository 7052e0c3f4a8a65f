/*
 * Backs a toolkit window with an X11 window. open() creates the X objects, the constructor hooks
 * the connection into the event loop, and attach() ties in the window whose content is drawn. All
 * drawing goes through one image: request_redraw() schedules draw_frame(), which renders into that
 * image and puts it on the X window, and the snapshot and PNG calls read the same image. show()
 * and hide() wait for the server under an error trap, because X reports errors only after the call
 * that caused them.
 */
#include "qv_platform/ui/x11_window_adapter.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/layout_dump.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_trace/trace.hpp"
#include "x11_connection.hpp"
#include "x11_error_trap.hpp"
#include "x11_keys.hpp"
#include "x11_window_native.hpp"

namespace qv_platform::ui {

namespace {
constexpr const char* kTarget = "qv_platform::ui";

// Rounds up, so that a fraction of a pixel is not cut off: 10.2 gives 11. The lower bound is 1
// because X refuses windows of size 0, and the upper one is the largest signed 16-bit value. NaN
// and infinity give 1 and must be caught before the cast, which is undefined for them.
int whole_pixels(Length length) {
  return std::isfinite(length) ? std::clamp(static_cast<int>(std::ceil(length)), 1, 32767) : 1;
}

}  // namespace

std::expected<void, UiError> check_x11_display(const X11WindowOptions& options) {
  const std::string name = options.display.empty() ? XDisplayName(nullptr) : options.display;
  // The connection is closed again on return; only whether it opens matters.
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(
      XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str()), &XCloseDisplay);
  if (!display)
    return std::unexpected(UiError::platform("cannot open the X display " + qv_base::quoted(name)));
  return {};
}

std::expected<std::unique_ptr<X11WindowAdapter>, UiError> X11WindowAdapter::open(
    EventLoop& loop, const PangoTextMeasurer& measurer, const X11WindowOptions& options) {
  detail::install_x_error_handler();

  auto native = std::make_unique<Native>(measurer);
  native->display_name = options.display.empty() ? XDisplayName(nullptr) : options.display;
  native->display.reset(XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str()));
  if (!native->display)
    return std::unexpected(
        UiError::platform("cannot open the X display " + qv_base::quoted(native->display_name)));
  Display* dpy = native->dpy();
  const int screen = DefaultScreen(dpy);
  native->root = RootWindow(dpy, screen);

  XVisualInfo info{};
  XSetWindowAttributes attributes{};
  // The border pixel is not optional: a window whose depth differs from its parent's would
  // otherwise inherit the parent's border, and the server would refuse it with BadMatch. The same
  // goes for the colormap added below.
  unsigned long attribute_mask = CWBorderPixel | CWBackPixel;
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  // A 32-bit visual leaves room for an alpha channel, and background pixel 0 is then fully
  // transparent. Without such a visual the window takes the screen's default one and an opaque
  // black background.
  if (XMatchVisualInfo(dpy, screen, 32, TrueColor, &info) != 0) {
    native->argb = true;
    native->visual = info.visual;
    native->depth = 32;
    native->colormap = XCreateColormap(dpy, native->root, info.visual, AllocNone);
    attributes.colormap = native->colormap;
    attribute_mask |= CWColormap;
  } else {
    native->visual = DefaultVisual(dpy, screen);
    native->depth = DefaultDepth(dpy, screen);
    attributes.background_pixel = BlackPixel(dpy, screen);
  }
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | LeaveWindowMask | FocusChangeMask | ExposureMask |
                          StructureNotifyMask;
  attribute_mask |= CWEventMask;
  // Created at 1 by 1, as X allows no empty window; set_size() gives it its real size.
  native->window = XCreateWindow(dpy, native->root, 0, 0, 1, 1, 0, native->depth, InputOutput,
                                 native->visual, attribute_mask, &attributes);
  native->gc = XCreateGC(dpy, native->window, 0, nullptr);
  // One call fetches all the atoms, in the order of kAtomNames, so Native's atom indices must keep
  // that same order.
  XInternAtoms(dpy, const_cast<char**>(Native::kAtomNames.data()), Native::atom_count, False,
               native->atoms.data());

  // With this protocol set, the window manager asks for a close by a client message, which
  // handle_events() answers. Without it, closing the window could cut the whole connection.
  Atom protocols[] = {native->atoms[Native::wm_delete_window]};
  XSetWMProtocols(dpy, native->window, protocols, 1);
  const Atom above = native->atoms[Native::net_wm_state_above];
  // Written as a property because the window is not mapped yet: a window manager reads the initial
  // state from here when the window is mapped.
  XChangeProperty(dpy, native->window, native->atoms[Native::net_wm_state], XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&above), 1);
  native->set_fixed_size(1, 1);
  // The root window's property changes let handle_events() notice a new color scheme.
  XSelectInput(dpy, native->root, PropertyChangeMask);
  native->hand_cursor = XCreateFontCursor(dpy, XC_hand2);

  // A local input context: keys become text without an input-method server.
  XSetLocaleModifiers("@im=none");
  // Either of the two may end up null without open() failing; deliver_key() then falls back to
  // XLookupString().
  native->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (native->im != nullptr)
    native->ic = XCreateIC(native->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                           XNClientWindow, native->window, XNFocusWindow, native->window, nullptr);
  if (native->ic == nullptr)
    QV_WARN(kTarget, "no X input context: keys give Latin-1 text only",
            {"display", native->display_name});
  XFlush(dpy);

  std::unique_ptr<X11WindowAdapter> adapter(new X11WindowAdapter(loop, std::move(native)));
  // Reported once here, because handle_events() reports the scheme only when its property changes.
  adapter->report_color_scheme(adapter->native_->read_color_scheme());
  return adapter;
}

X11WindowAdapter::X11WindowAdapter(EventLoop& loop, std::unique_ptr<Native> native)
    : loop_(loop), native_(std::move(native)) {
  // Both callbacks capture `this`, so the adapter has to stay at one address, which open() ensures
  // by holding it in a unique_ptr.
  native_->watch =
      loop_.watch_readable(ConnectionNumber(native_->dpy()), [this] { handle_events(); });
  // Events Xlib has already read into its queue do not make the socket
  // readable again; each batch ends by handling them.
  native_->batch_hook = loop_.on_batch_end([this] {
    handle_events();
    // Requests made during the batch may still sit in Xlib's output buffer, and an idle loop would
    // leave them there.
    XFlush(native_->dpy());
  });
}

X11WindowAdapter::~X11WindowAdapter() = default;

void X11WindowAdapter::attach(Window& window) {
  Native& native = *native_;
  native.owner = &window;
  const std::shared_ptr<Component>& root = window.root();
  // The first node of the root's tree is taken as the window's own item. If it is another kind of
  // item, the owner stays attached, but title and frame are not followed.
  Item& root_item = root->item(std::get<ItemNode>(root->shape().tree.front()).item_index);
  auto* window_item = item_cast<WindowItem>(root_item);
  if (window_item == nullptr)
    return;
  // The watcher reads through a raw pointer, so the item must live as long as the watcher does.
  // Its callback handles later changes; the starting value is applied by hand below.
  native.title_watch = std::make_unique<ChangeWatcher<std::string>>(
      [window_item] { return window_item->title.get(); },
      [this](const std::string& title) { native_->set_title(title); });
  native.set_title(native.title_watch->last_value());
  native.frame_watch = std::make_unique<ChangeWatcher<bool>>(
      [window_item] { return window_item->no_frame.get(); },
      [this](bool frameless) { native_->set_frameless(frameless); });
  native.set_frameless(native.frame_watch->last_value());
}

Size X11WindowAdapter::size() const {
  return native_->size;
}

void X11WindowAdapter::set_size(Size size) {
  Native& native = *native_;
  // The unrounded size is kept for size(), while X gets whole pixels: a width of 300.5 makes a
  // window 301 wide. draw_frame() rounds in the same way, so image and window match.
  native.size = size;
  const int width = whole_pixels(size.width);
  const int height = whole_pixels(size.height);
  native.set_fixed_size(width, height);
  XResizeWindow(native.dpy(), native.window, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  XFlush(native.dpy());
}

void X11WindowAdapter::request_redraw() {
  // Requests made before the frame is drawn merge into one. The timer of 0 ms leaves the drawing
  // to the event loop instead of doing it inside the caller.
  if (native_->frame_pending)
    return;
  native_->frame_pending = true;
  native_->frame_timer = loop_.start_timer(TimerMode::single_shot, std::chrono::milliseconds(0),
                                           [this] { draw_frame(); });
}

void X11WindowAdapter::set_mouse_cursor(MouseCursor cursor) {
  Native& native = *native_;
  // Any other cursor value removes the window's own cursor, and the parent window's shows instead.
  if (cursor == MouseCursor::pointer)
    XDefineCursor(native.dpy(), native.window, native.hand_cursor);
  else
    XUndefineCursor(native.dpy(), native.window);
  XFlush(native.dpy());
}

std::expected<void, UiError> X11WindowAdapter::show() {
  Native& native = *native_;
  detail::XErrorTrap trap(native.dpy());
  XMapRaised(native.dpy(), native.window);
  if (const std::optional<detail::XRequestError> refused = trap.sync())
    return std::unexpected(UiError::platform("the X server " +
                                             qv_base::quoted(native.display_name) +
                                             " refused to map the window: " + refused->text));
  // Set only once the server has accepted the request. The MapNotify event is handled later by
  // handle_events(), which takes the keyboard focus only if it finds this set.
  native.visible = true;
  return {};
}

std::expected<void, UiError> X11WindowAdapter::hide() {
  Native& native = *native_;
  detail::XErrorTrap trap(native.dpy());
  XUnmapWindow(native.dpy(), native.window);
  if (const std::optional<detail::XRequestError> refused = trap.sync())
    return std::unexpected(UiError::platform("the X server " +
                                             qv_base::quoted(native.display_name) +
                                             " refused to unmap the window: " + refused->text));
  native.visible = false;
  return {};
}

bool X11WindowAdapter::is_visible() const {
  return native_->visible;
}

void X11WindowAdapter::begin_move_drag() {
  const Native& native = *native_;
  // Set only while handle_events() delivers a button press, so a drag can begin only from inside
  // that press's handler. The message below needs the press's time, position and button.
  if (!native.press_in_delivery)
    return;
  const XButtonEvent& press = *native.press_in_delivery;
  // The press grabbed the pointer for this window; the window manager can
  // only take it over once that grab is let go.
  XUngrabPointer(native.dpy(), press.time);
  constexpr long kMoveResizeMove = 8;
  constexpr long kSourceApplication = 1;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = native.window;
  message.xclient.message_type = native.atoms[Native::net_wm_moveresize];
  message.xclient.format = 32;
  // EWMH fixes the order of these five values. The position is relative to the root window, not to
  // this one.
  message.xclient.data.l[0] = press.x_root;
  message.xclient.data.l[1] = press.y_root;
  message.xclient.data.l[2] = kMoveResizeMove;
  message.xclient.data.l[3] = static_cast<long>(press.button);
  message.xclient.data.l[4] = kSourceApplication;
  XSendEvent(native.dpy(), native.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &message);
  XFlush(native.dpy());
}

std::expected<RgbaImage, UiError> X11WindowAdapter::take_snapshot() {
  if (native_->owner == nullptr)
    return std::unexpected(
        UiError::invalid_value("the window has no content yet to take a snapshot of"));
  // Drawn at once rather than by the timer, so that the snapshot includes changes still waiting
  // for a redraw.
  draw_frame();
  if (!native_->frame)
    return std::unexpected(UiError::platform("no frame could be drawn for the snapshot"));
  return native_->frame->to_rgba();
}

std::string X11WindowAdapter::clipboard_text() const {
  return native_->clipboard;
}

void X11WindowAdapter::set_clipboard_text(std::string text) {
  native_->clipboard = std::move(text);
}

void X11WindowAdapter::deliver_pending() {
  // Waits until the server has handled every request sent so far, so the events they caused are
  // queued for handle_events(). False keeps those events; True would discard them.
  XSync(native_->dpy(), False);
  handle_events();
}

const Image* X11WindowAdapter::last_frame() const {
  // Points at the adapter's own image, which later frames overwrite; a caller that needs this
  // frame for longer must copy it.
  return native_->frame ? &*native_->frame : nullptr;
}

std::expected<void, UiError> X11WindowAdapter::capture_png(
    const std::filesystem::path& path) const {
  if (!native_->frame)
    return std::unexpected(UiError::invalid_value("no frame has been drawn yet to write to " +
                                                  qv_base::quoted(path.string())));
  return native_->frame->write_png(path);
}

std::expected<Image, UiError> X11WindowAdapter::capture_from_server() const {
  const Native& native = *native_;
  // The server refuses to read an unmapped window, so this is reported as the caller's mistake
  // before asking.
  if (!native.visible)
    return std::unexpected(UiError::invalid_value("the window is not shown"));
  const int width = whole_pixels(native.size.width);
  const int height = whole_pixels(native.size.height);
  XImage* ximage = XGetImage(native.dpy(), native.window, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (ximage == nullptr)
    return std::unexpected(UiError::platform("XGetImage of the window on " +
                                             qv_base::quoted(native.display_name) + " failed"));
  std::expected<Image, UiError> image = Image::create(width, height);
  if (image) {
    std::uint8_t* data = image->data();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(ximage, x, y);
        // Without an alpha channel the top byte means nothing, so it is forced to opaque:
        // 0x00336699 becomes 0xFF336699.
        const auto word = static_cast<std::uint32_t>(native.argb ? pixel : (pixel | 0xFF000000UL));
        // Rows start stride() bytes apart, which may be more than width * 4. Pixel 3 of row 2 lies
        // at 2 * stride + 12.
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * image->stride() + x * 4, &word,
                    sizeof word);
      }
    }
    image->mark_dirty();
  }
  // Also reached when Image::create() failed, so the X image is freed either way.
  XDestroyImage(ximage);
  return image;
}

std::string X11WindowAdapter::layout_dump() const {
  if (native_->owner == nullptr)
    return "[]";
  // The ui:: is needed, as the plain name would find this member function.
  return ui::layout_dump(native_->owner->root());
}

std::uint64_t X11WindowAdapter::native_window() const {
  return native_->window;
}

const std::string& X11WindowAdapter::display_name() const {
  return native_->display_name;
}

X11WindowAdapter::Connection X11WindowAdapter::connection() const {
  return {native_->dpy(), native_->root, native_->window, native_->display_name};
}

void X11WindowAdapter::draw_frame() {
  Native& native = *native_;
  // Cleared before drawing, so that a redraw requested while rendering schedules a new frame
  // instead of being dropped.
  native.frame_pending = false;
  if (native.owner == nullptr)
    return;
  const int width = whole_pixels(native.size.width);
  const int height = whole_pixels(native.size.height);
  // The image is reused while the pixel size stays the same. If a new one cannot be made, the old
  // frame is kept and nothing is put on the window.
  if (!native.frame || native.frame->width() != width || native.frame->height() != height) {
    std::expected<Image, UiError> image = Image::create(width, height);
    if (!image) {
      QV_WARN(kTarget, "no frame drawn", {"error", image.error().message});
      return;
    }
    native.frame = std::move(*image);
  }
  // A copy: the notifier may replace itself.
  const RenderingNotifier notify = native.rendering_notifier;
  // The notifier runs just before and just after rendering, in both cases before the frame is put
  // on the window.
  native.owner->draw_frame([&] {
    if (notify)
      notify(RenderingState::before_rendering);
    native.renderer.render_into(native.owner->root(), *native.frame);
    if (notify)
      notify(RenderingState::after_rendering);
  });
  native.put(*native.frame);
  // Counts frames drawn here; putting the old frame again after an Expose event does not add to
  // it.
  ++native.frames_put;
}

std::expected<void, UiError> X11WindowAdapter::set_rendering_notifier(RenderingNotifier notifier) {
  native_->rendering_notifier = std::move(notifier);
  return {};
}

std::uint64_t X11WindowAdapter::frames_drawn() const {
  return native_->frames_put;
}

}  // namespace qv_platform::ui
