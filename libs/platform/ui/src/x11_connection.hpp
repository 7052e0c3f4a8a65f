#pragma once
// What the X11 window's requests beyond drawing and input need of it.

#include <X11/Xlib.h>

#include <string>

#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_platform::ui {

struct X11WindowAdapter::Connection {
  Display* display;
  ::Window root;
  ::Window window;
  const std::string& display_name;
};

}  // namespace qv_platform::ui
