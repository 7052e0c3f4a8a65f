#pragma once
// One entry of a variable section of the status-bar menu.

#include <optional>
#include <string>

namespace qv_background::tray {

struct TrayMenuItem {
  std::string label;
  // What choosing the item hands on (a link, a machine); none: nothing.
  std::optional<std::string> key;
  bool enabled = false;
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

}  // namespace qv_background::tray
