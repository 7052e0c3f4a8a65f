#include "x11_error_trap.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "qv_trace/trace.hpp"

namespace qv_platform::ui::detail {

namespace {

constexpr const char* kTarget = "qv_platform::ui";

// The armed traps, by display, with the first error each has caught.
struct Traps {
  std::mutex mutex;
  std::map<Display*, std::optional<XRequestError>> armed;
};

Traps& traps() {
  static Traps instance;
  return instance;
}

std::string error_text(Display* display, unsigned char code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

// Xlib stops the process on a failed request unless a handler says
// otherwise; a window that cannot do one thing should log it and go on.
int handle_x_error(Display* display, XErrorEvent* error) {
  {
    Traps& all = traps();
    const std::lock_guard lock(all.mutex);
    const auto trap = all.armed.find(display);
    if (trap != all.armed.end()) {
      if (!trap->second)
        trap->second = XRequestError{error->error_code, error->request_code,
                                     error_text(display, error->error_code)};
      return 0;
    }
  }
  QV_WARN(kTarget, "an X request failed", {"error", error_text(display, error->error_code)},
          {"request", static_cast<std::uint64_t>(error->request_code)});
  return 0;
}

}  // namespace

void install_x_error_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(handle_x_error); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  install_x_error_handler();
  Traps& all = traps();
  const std::lock_guard lock(all.mutex);
  all.armed[display_].reset();
}

XErrorTrap::~XErrorTrap() {
  // Errors of requests sent under the trap belong to it, not to the log.
  XSync(display_, False);
  Traps& all = traps();
  const std::lock_guard lock(all.mutex);
  all.armed.erase(display_);
}

std::optional<XRequestError> XErrorTrap::sync() {
  XSync(display_, False);
  Traps& all = traps();
  const std::lock_guard lock(all.mutex);
  return std::exchange(all.armed[display_], std::nullopt);
}

}  // namespace qv_platform::ui::detail
