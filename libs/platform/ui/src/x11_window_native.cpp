/*
 * Carries out the adapter's requests on its X window through Xlib: title, decorations, size
 * limits, focus and finished frames go out to the server, and the desktop's colour scheme is read
 * back from the root window. The methods share the connection, window and interned atoms held in
 * Native, so these must be set up before a call. The destructor first detaches everything that
 * could call back, then releases the X resources while the connection is still open.
 */
#include "x11_window_native.hpp"

#include <X11/Xatom.h>
#include <cairo.h>

#include <bit>
#include <string_view>

namespace qv_platform::ui {

namespace {

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; the
// flag 2 says that the decorations field is set.
constexpr long kMotifDecorationsFlag = 2;

// The frames of a window without a 32-bit visual are laid over this.
constexpr Rgba8 kOpaqueBackground{0, 0, 0, 255};

// The match is exact and case-sensitive: "Dark", or "dark" with a trailing NUL counted in its
// length, gives unknown.
ColorScheme scheme_named(std::string_view name) {
  if (name == "dark")
    return ColorScheme::dark;
  if (name == "light")
    return ColorScheme::light;
  return ColorScheme::unknown;
}

}  // namespace

X11WindowAdapter::Native::~Native() {
  // Watches and timers go first: nothing may reach a half-closed window.
  frame_timer.reset();
  watch.reset();
  batch_hook.reset();
  title_watch.reset();
  frame_watch.reset();
  Display* dpy = display.get();
  // Without a connection there is nothing on the server to free. Otherwise the display member
  // closes it after this body has run, since the calls below still need it.
  if (dpy == nullptr)
    return;
  // The input context belongs to the input method, so it goes before the method is closed.
  if (ic != nullptr)
    XDestroyIC(ic);
  if (im != nullptr)
    XCloseIM(im);
  if (hand_cursor != None)
    XFreeCursor(dpy, hand_cursor);
  if (gc != nullptr)
    XFreeGC(dpy, gc);
  if (window != None)
    XDestroyWindow(dpy, window);
  if (colormap != None)
    XFreeColormap(dpy, colormap);
}

// Writes the title twice: WM_NAME in the older ICCCM encoding and _NET_WM_NAME as plain UTF-8,
// which window managers that know it prefer.
void X11WindowAdapter::Native::set_title(const std::string& title) const {
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty property{};
  // A positive result counts characters that could not be converted and were replaced; the
  // property is still usable then. Only negative results are errors, hence >= and not ==.
  if (Xutf8TextListToTextProperty(dpy(), list, 1, XStdICCTextStyle, &property) >= Success) {
    XSetWMName(dpy(), window, &property);
    XFree(property.value);
  }
  XChangeProperty(dpy(), window, atoms[net_wm_name], atoms[utf8_string], 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XFlush(dpy());
}

void X11WindowAdapter::Native::set_frameless(bool frameless) const {
  if (frameless) {
    // Xlib takes format 32 data as an array of long, even where a long has 64 bits. Only the
    // decorations field is flagged as set, and its 0 asks for no frame.
    const long hints[5] = {kMotifDecorationsFlag, 0, 0, 0, 0};
    XChangeProperty(dpy(), window, atoms[motif_wm_hints], atoms[motif_wm_hints], 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
  } else {
    // Without the property the window manager goes back to its default decorations.
    XDeleteProperty(dpy(), window, atoms[motif_wm_hints]);
  }
  XFlush(dpy());
}

void X11WindowAdapter::Native::set_fixed_size(int width, int height) const {
  XSizeHints* hints = XAllocSizeHints();
  // Equal minimum and maximum leave no range to resize in. The flags name the fields that count;
  // the others are ignored.
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = width;
  hints->min_height = hints->max_height = height;
  // This only queues the request: unlike the setters above there is no flush here, so it leaves
  // with a later flush or reply.
  XSetWMNormalHints(dpy(), window, hints);
  XFree(hints);
}

ColorScheme X11WindowAdapter::Native::read_color_scheme() const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  // The length is in 32-bit units, so at most 64 bytes are read, ample for the two known names. A
  // property that does not exist comes back with type None and format 0, and the result stays
  // unknown.
  const int status = XGetWindowProperty(dpy(), root, atoms[qv_color_scheme], 0, 16, False,
                                        AnyPropertyType, &type, &format, &count, &after, &value);
  ColorScheme scheme = ColorScheme::unknown;
  // Format 8 makes count a number of bytes, which the string_view relies on.
  if (status == Success && value != nullptr && format == 8 &&
      (type == XA_STRING || type == atoms[utf8_string]))
    scheme = scheme_named(std::string_view(reinterpret_cast<const char*>(value), count));
  if (value != nullptr)
    XFree(value);
  return scheme;
}

void X11WindowAdapter::Native::put(const Image& image) const {
  const Image* shown = &image;
  std::optional<Image> flattened;
  if (!argb) {
    flattened = Image::create(image.width(), image.height()).value();
    cairo_t* cr = cairo_create(flattened->surface());
    cairo_set_source_rgb(cr, kOpaqueBackground.red / 255.0, kOpaqueBackground.green / 255.0,
                         kOpaqueBackground.blue / 255.0);
    // The black goes down first and the frame is blended over it, so a half-transparent white
    // pixel ends up mid grey.
    cairo_paint(cr);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    shown = &*flattened;
  }
  // The XImage borrows the pixels; it must not free them.
  XImage* ximage = XCreateImage(dpy(), visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                reinterpret_cast<char*>(const_cast<std::uint8_t*>(shown->data())),
                                static_cast<unsigned>(shown->width()),
                                static_cast<unsigned>(shown->height()), 32, shown->stride());
  if (ximage == nullptr)
    return;
  // XCreateImage fills in the server's byte order, but the pixels are in this machine's. With the
  // true order set, Xlib swaps the bytes if the two differ.
  ximage->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  XPutImage(dpy(), window, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(shown->width()),
            static_cast<unsigned>(shown->height()));
  // XDestroyImage frees the data pointer along with the structure. XPutImage has already copied
  // the pixels into the request, so the borrow can end here.
  ximage->data = nullptr;
  XDestroyImage(ximage);
  XFlush(dpy());
}

// The window must be viewable, or the server answers with a BadMatch error. If it later stops
// being viewable, the focus passes to its parent.
void X11WindowAdapter::Native::take_focus() const {
  XSetInputFocus(dpy(), window, RevertToParent, CurrentTime);
  XFlush(dpy());
}

}  // namespace qv_platform::ui
