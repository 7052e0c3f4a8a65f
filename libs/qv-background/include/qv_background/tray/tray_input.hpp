#pragma once
// From what the user did on the status-bar item to the action it asks for.

#include <optional>
#include <string>
#include <variant>

#include "qv_background/tray/tray_action.hpp"
#include "qv_platform/ui/status_item.hpp"

namespace qv_background::tray {

namespace tray_input {
// A menu entry was chosen; `id` is its identifier.
struct MenuChoice {
  std::string id;
};
// The icon was clicked.
struct IconClick {
  qv_platform::ui::status_item::MouseButton button =
      qv_platform::ui::status_item::MouseButton::left;
  qv_platform::ui::status_item::ButtonState state = qv_platform::ui::status_item::ButtonState::up;
};
}  // namespace tray_input

using TrayInput = std::variant<tray_input::MenuChoice, tray_input::IconClick>;

// The release of the left button toggles the launcher; any other click asks
// for nothing (both buttons open the menu by themselves). A choice maps by
// its identifier (tray_menu.hpp), byte for byte; an unknown or empty one
// asks for nothing.
[[nodiscard]] std::optional<TrayAction> action_for_tray_input(const TrayInput& input);

}  // namespace qv_background::tray
