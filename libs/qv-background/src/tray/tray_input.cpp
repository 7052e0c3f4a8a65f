/*
 * Maps a click on the tray icon or a chosen menu entry to the TrayAction it asks for, or to
 * nothing. Clicks are settled directly; menu identifiers go through an exact table, two prefixes
 * and a second exact table. No state is kept between calls.
 */
#include "qv_background/tray/tray_input.hpp"

#include <array>
#include <utility>

#include "qv_background/tray/tray_menu.hpp"

namespace qv_background::tray {

namespace {

using qv_platform::ui::status_item::ButtonState;
using qv_platform::ui::status_item::MouseButton;

struct ExactChoice {
  std::string_view id;
  TrayAction action;
};

// In the order they are tried; the two prefixed kinds come between, as
// action_for_choice shows.
const std::array<ExactChoice, 4> kChoicesBeforePrefixes = {{
    {menu_id::kNewTask, tray_action::NewTask{}},
    {menu_id::kNewChat, tray_action::NewChat{}},
    {menu_id::kOpenApp, tray_action::OpenApp{}},
    {menu_id::kAccountLimits, tray_action::AccountLimits{}},
}};
const std::array<ExactChoice, 2> kChoicesAfterPrefixes = {{
    {menu_id::kAlwaysOnVoice, tray_action::ToggleAlwaysOnVoice{}},
    {menu_id::kQuit, tray_action::Quit{}},
}};

template <std::size_t N>
std::optional<TrayAction> exact(const std::array<ExactChoice, N>& table, std::string_view id) {
  for (const ExactChoice& choice : table) {
    if (choice.id == id)
      return choice.action;
  }
  return std::nullopt;
}

// The first match wins, so an identifier in the first table is never read as a prefixed one.
std::optional<TrayAction> action_for_choice(std::string_view id) {
  if (auto action = exact(kChoicesBeforePrefixes, id))
    return action;
  // What follows the prefix is the link's key, copied because the action must outlive the
  // identifier's view.
  if (id.starts_with(menu_id::kOpenLinkPrefix))
    return tray_action::OpenLink{std::string(id.substr(menu_id::kOpenLinkPrefix.size()))};
  // The machine's name after the prefix is dropped: each fleet entry just opens the app.
  if (id.starts_with(menu_id::kFleetPrefix))
    return tray_action::OpenApp{};
  return exact(kChoicesAfterPrefixes, id);
}

}  // namespace

std::optional<TrayAction> action_for_tray_input(const TrayInput& input) {
  if (const auto* click = std::get_if<tray_input::IconClick>(&input)) {
    // Acts on the release alone, so a press and release toggle the launcher once, not twice.
    if (click->button == MouseButton::left && click->state == ButtonState::up)
      return tray_action::ToggleLauncher{};
    return std::nullopt;
  }
  return action_for_choice(std::get<tray_input::MenuChoice>(input).id);
}

}  // namespace qv_background::tray
