#pragma once
// An X display connection that is closed when its owner lets go of it.

#include <X11/Xlib.h>

#include <memory>

namespace qv_platform::ui {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace qv_platform::ui
