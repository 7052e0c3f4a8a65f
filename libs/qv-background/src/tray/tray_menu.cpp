/*
 * Turns a TrayMenuSections description into a platform menu, and compares two such descriptions.
 * menu_entries first lays out the full list in display order; build_tray_menu then appends it
 * entry by entry to a new Menu, keeping a copy of those that are not separators. The identifiers
 * given here are the ones tray_input.cpp turns back into actions.
 */
#include "qv_background/tray/tray_menu.hpp"

#include <utility>

namespace qv_background::tray {

namespace {

using qv_platform::ui::status_item::Menu;
using qv_platform::ui::status_item::MenuEntry;
using qv_platform::ui::status_item::MenuEntryKind;

bool same_item(const TrayMenuItem& a, const TrayMenuItem& b) {
  return a.enabled == b.enabled && a.label == b.label && a.key == b.key;
}

// Order counts: the same items in another order are not equal.
bool same_items(const std::vector<TrayMenuItem>& a, const std::vector<TrayMenuItem>& b) {
  return std::ranges::equal(a, b, same_item);
}

// The entries in menu order, before any is handed to the menu.
std::vector<MenuEntry> menu_entries(const TrayMenuSections& sections) {
  std::vector<MenuEntry> entries = {
      MenuEntry::item("New Task…", std::string(menu_id::kNewTask)),
      MenuEntry::item("New Chat…", std::string(menu_id::kNewChat)),
  };
  // Without a label the whole voice block goes, its separator included.
  if (sections.always_on_label) {
    std::string text = "Listen for “" + *sections.always_on_label + "”";
    // A managed setting still shows its check state, but the flag passed before that state becomes
    // false. A label of "Hey" reads: Listen for “Hey” (managed).
    if (sections.always_on_managed)
      text += " (managed)";
    entries.push_back(MenuEntry::separator());
    entries.push_back(MenuEntry::check(std::move(text), std::string(menu_id::kAlwaysOnVoice),
                                       !sections.always_on_managed, sections.always_on_checked));
  }
  // An empty section adds no separator either, so two separators never end up next to each other.
  const auto append_section = [&](const std::vector<TrayMenuItem>& items, std::string_view prefix) {
    if (items.empty())
      return;
    entries.push_back(MenuEntry::separator());
    for (const TrayMenuItem& item : items) {
      // An entry without a key reports the empty identifier, which asks for
      // nothing.
      std::string id = item.key ? std::string(prefix) + *item.key : std::string();
      entries.push_back(MenuEntry::item(item.label, std::move(id), item.enabled));
    }
  };
  append_section(sections.feedback_items, menu_id::kOpenLinkPrefix);
  append_section(sections.fleet_items, menu_id::kFleetPrefix);
  entries.push_back(MenuEntry::separator());
  entries.push_back(MenuEntry::item("Account limits", std::string(menu_id::kAccountLimits)));
  entries.push_back(MenuEntry::item("Open Quorvel", std::string(menu_id::kOpenApp)));
  entries.push_back(MenuEntry::separator());
  entries.push_back(MenuEntry::item("Quit Quorvel", std::string(menu_id::kQuit)));
  return entries;
}

}  // namespace

// Compares what the menu would show. Without a label there is no voice entry, so two descriptions
// that both lack one are equal even if their checked or managed flags differ.
bool operator==(const TrayMenuSections& a, const TrayMenuSections& b) {
  if (!same_items(a.feedback_items, b.feedback_items) || !same_items(a.fleet_items, b.fleet_items))
    return false;
  if (a.always_on_label.has_value() != b.always_on_label.has_value())
    return false;
  if (!a.always_on_label)
    return true;
  return a.always_on_checked == b.always_on_checked && a.always_on_managed == b.always_on_managed &&
         *a.always_on_label == *b.always_on_label;
}

// The first entry that cannot be appended ends the build; the partly filled menu is dropped and
// the platform's message becomes the cause in the returned error.
std::expected<TrayMenu, qv_base::ErrorChain> build_tray_menu(const TrayMenuSections& sections) {
  TrayMenu built{std::make_shared<Menu>(), {}};
  for (MenuEntry& entry : menu_entries(sections)) {
    // The copy has to be taken before the append below, which moves the entry away.
    if (entry.kind != MenuEntryKind::separator)
      built.items.push_back(entry);
    if (auto appended = built.menu->append(std::move(entry)); !appended)
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to build qv-background tray menu", appended.error().message));
  }
  return built;
}

}  // namespace qv_background::tray
