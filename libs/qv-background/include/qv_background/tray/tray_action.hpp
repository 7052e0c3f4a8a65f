#pragma once
// What the user asked for through the status-bar item: each click or menu
// choice becomes one action for the action dispatcher, which carries it
// out away from the item.

#include <string>
#include <variant>

namespace qv_background::tray {

namespace tray_action {
struct ToggleLauncher {
  friend bool operator==(const ToggleLauncher&, const ToggleLauncher&) = default;
};
struct NewTask {
  friend bool operator==(const NewTask&, const NewTask&) = default;
};
struct NewChat {
  friend bool operator==(const NewChat&, const NewChat&) = default;
};
struct OpenApp {
  friend bool operator==(const OpenApp&, const OpenApp&) = default;
};
struct AccountLimits {
  friend bool operator==(const AccountLimits&, const AccountLimits&) = default;
};
// A feedback request's link, as its menu entry carries it.
struct OpenLink {
  std::string link;
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
struct ToggleAlwaysOnVoice {
  friend bool operator==(const ToggleAlwaysOnVoice&, const ToggleAlwaysOnVoice&) = default;
};
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
}  // namespace tray_action

using TrayAction =
    std::variant<tray_action::ToggleLauncher, tray_action::NewTask, tray_action::NewChat,
                 tray_action::OpenApp, tray_action::AccountLimits, tray_action::OpenLink,
                 tray_action::ToggleAlwaysOnVoice, tray_action::Quit>;

}  // namespace qv_background::tray
