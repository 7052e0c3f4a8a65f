#pragma once
// The status-bar menu: fixed entries around three variable sections (the
// always-on listening switch, the feedback requests and the fleet), and
// the identifiers by which a choice is told apart.
//
//   New Task… · New Chat… · [Listen for “…”] · [feedback] · [fleet] ·
//   Account limits · Open Quorvel · Quit Quorvel

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/tray/tray_menu_item.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/status_item.hpp"

namespace qv_background::tray {

namespace menu_id {
inline constexpr std::string_view kNewTask = "qv-background-new-task";
inline constexpr std::string_view kNewChat = "qv-background-new-chat";
inline constexpr std::string_view kOpenApp = "qv-background-open-app";
inline constexpr std::string_view kAccountLimits = "qv-background-account-limits";
inline constexpr std::string_view kAlwaysOnVoice = "qv-background-always-on-voice";
inline constexpr std::string_view kQuit = "qv-background-quit";
// Followed by a feedback request's link.
inline constexpr std::string_view kOpenLinkPrefix = "qv-background-open-link:";
// Followed by a machine's name; every fleet entry opens the full application.
inline constexpr std::string_view kFleetPrefix = "qv-background-fleet:";
}  // namespace menu_id

// The variable part of the menu.
struct TrayMenuSections {
  std::vector<TrayMenuItem> feedback_items = {};
  std::vector<TrayMenuItem> fleet_items = {};
  // The leader phrase; none: no always-on entry.
  std::optional<std::string> always_on_label = std::nullopt;
  bool always_on_checked = false;
  bool always_on_managed = false;

  // Equal lists, and the always-on parts both absent or both present with
  // the same label and flags: the flags of an absent entry do not count,
  // since nothing shows them.
  friend bool operator==(const TrayMenuSections& a, const TrayMenuSections& b);
};

// A built menu and its normal and check entries, which live as long as it.
struct TrayMenu {
  std::shared_ptr<qv_platform::ui::status_item::Menu> menu = nullptr;
  std::vector<qv_platform::ui::status_item::MenuEntry> items = {};
};

// The whole menu for `sections`. An entry the menu refuses fails the whole
// build with "failed to build qv-background tray menu" around the refusal.
[[nodiscard]] std::expected<TrayMenu, qv_base::ErrorChain> build_tray_menu(
    const TrayMenuSections& sections);

}  // namespace qv_background::tray
