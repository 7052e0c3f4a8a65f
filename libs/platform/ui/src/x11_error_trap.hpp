#pragma once
// Xlib reports a refused request to one handler per process, later and on
// whichever thread reads the reply. The window logs such refusals and goes
// on; the key grabs must instead learn, before they return, whether the
// server refused them. Both go through the one handler installed here.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace qv_platform::ui::detail {

// Installs the process's Xlib error handler, once: an error of a display
// with an armed trap goes to that trap, any other is logged.
void install_x_error_handler();

// A request the server refused.
struct XRequestError {
  unsigned char error_code = 0;
  unsigned char request_code = 0;
  // The server's name for the error, such as "BadAccess (attempt to access
  // private resource denied)".
  std::string text;
};

// Collects the errors of `display` from construction to destruction. The
// display must be used by one thread at a time while the trap is armed.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has answered every request sent so far, then
  // gives the first refusal among them (none when all succeeded) and forgets
  // it.
  [[nodiscard]] std::optional<XRequestError> sync();

 private:
  Display* display_;
};

}  // namespace qv_platform::ui::detail
