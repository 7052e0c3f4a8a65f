// The status-bar menu: its entries for each kind of section, the equality
// that decides whether it is rebuilt, and the actions its choices and the
// icon's clicks ask for.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_background/tray/tray_input.hpp"
#include "qv_background/tray/tray_menu.hpp"

namespace qv_background::tray {
namespace {

using qv_platform::ui::status_item::ButtonState;
using qv_platform::ui::status_item::MenuEntry;
using qv_platform::ui::status_item::MouseButton;

// Shortens the expected lists below. A section header is written with an empty id and enabled set
// to false.
MenuEntry item(std::string text, std::string id, bool enabled = true) {
  return MenuEntry::item(std::move(text), std::move(id), enabled);
}
// Separators compare equal to one another, so this one value stands for each of them in the
// expected lists.
const MenuEntry kSeparator = MenuEntry::separator();

TEST(TrayMenu, AFullMenuHasEverySectionInItsPlace) {
  // Each section item is a label, an optional key and its enabled flag. The first of each list has
  // no key and serves as the header.
  const TrayMenuSections sections{
      .feedback_items = {{"Needs your input", std::nullopt, false},
                         {"Which colour?", "https://q.example/f/1", true}},
      .fleet_items = {{"Fleet — 2 machines", std::nullopt, false},
                      {"studio — 1 agent", "studio", true},
                      {"laptop — 0 agents (offline)", "laptop", false}},
      .always_on_label = "Belmor, please",
      .always_on_checked = true,
      .always_on_managed = false,
  };
  const auto built = build_tray_menu(sections);
  ASSERT_TRUE(built.has_value()) << built.error().with_causes();
  // An item's key goes behind the prefix of its section to form the id, so "studio" becomes
  // "qv-background-fleet:studio". An item without a key gets the empty id. A disabled machine
  // keeps its id, and each section present brings one separator.
  const std::vector<MenuEntry> expected = {
      item("New Task…", "qv-background-new-task"),
      item("New Chat…", "qv-background-new-chat"),
      kSeparator,
      MenuEntry::check("Listen for “Belmor, please”", "qv-background-always-on-voice", true, true),
      kSeparator,
      item("Needs your input", "", false),
      item("Which colour?", "qv-background-open-link:https://q.example/f/1"),
      kSeparator,
      item("Fleet — 2 machines", "", false),
      item("studio — 1 agent", "qv-background-fleet:studio"),
      item("laptop — 0 agents (offline)", "qv-background-fleet:laptop", false),
      kSeparator,
      item("Account limits", "qv-background-account-limits"),
      item("Open Quorvel", "qv-background-open-app"),
      kSeparator,
      item("Quit Quorvel", "qv-background-quit"),
  };
  EXPECT_EQ(built->menu->entries(), expected);
  // The item list holds the normal and check entries alone.
  EXPECT_EQ(built->items.size(), expected.size() - 5);
}

TEST(TrayMenu, EmptySectionsLeaveTheFixedEntriesAlone) {
  const auto built = build_tray_menu({});
  ASSERT_TRUE(built.has_value());
  // Missing sections take their separators with them, so two separators never stand side by side.
  EXPECT_EQ(built->menu->entries(),
            (std::vector<MenuEntry>{item("New Task…", "qv-background-new-task"),
                                    item("New Chat…", "qv-background-new-chat"), kSeparator,
                                    item("Account limits", "qv-background-account-limits"),
                                    item("Open Quorvel", "qv-background-open-app"), kSeparator,
                                    item("Quit Quorvel", "qv-background-quit")}));
}

TEST(TrayMenu, AManagedSwitchIsMarkedCheckedAsConfiguredAndDisabled) {
  const auto built = build_tray_menu(
      {.always_on_label = "Belmor, please", .always_on_checked = true, .always_on_managed = true});
  ASSERT_TRUE(built.has_value());
  // The two flags are enabled and checked. Managed turns the first off and adds the suffix to the
  // label; the second still follows the configured value.
  EXPECT_EQ(built->menu->entries().at(3),
            MenuEntry::check("Listen for “Belmor, please” (managed)",
                             "qv-background-always-on-voice", false, true));
}

TEST(TrayMenu, AnEntryTheMenuRefusesFailsTheWholeBuild) {
  // The explicit length keeps the NUL byte and the "b" behind it in the label.
  const auto built =
      build_tray_menu({.feedback_items = {{std::string("a\0b", 3), "https://q.example", true}}});
  ASSERT_FALSE(built.has_value());
  // The refused text is quoted with its NUL byte written as a backslash and a zero, so the message
  // itself stays printable. No partial menu is returned.
  EXPECT_EQ(built.error().with_causes(),
            "failed to build qv-background tray menu: menu entry text holds a NUL byte: \"a\\0b\"");
}

TEST(TrayMenu, SectionsCompareByWhatTheMenuShows) {
  // Both lists hold an entry and the switch is present, so that each case below has something to
  // change.
  const TrayMenuSections base{.feedback_items = {{"Q", "k", true}},
                              .fleet_items = {{"F", std::nullopt, false}},
                              .always_on_label = "Belmor, please",
                              .always_on_checked = true};
  struct Case {
    const char* what;
    TrayMenuSections other;
    bool equal;
  };
  // Copies the base and applies one change, so an unequal case differs in just the field it names.
  auto with = [&](auto change) {
    TrayMenuSections changed = base;
    change(changed);
    return changed;
  };
  // A field that the menu shows but the comparison missed would leave an outdated menu standing,
  // because equal sections are not rebuilt. Text is compared byte by byte: "k" and "K" differ.
  const std::vector<Case> cases = {
      {"the same", base, true},
      {"label bytes", with([](auto& s) { s.feedback_items[0].label = "q"; }), false},
      {"key present against absent", with([](auto& s) { s.feedback_items[0].key.reset(); }), false},
      {"key bytes", with([](auto& s) { s.feedback_items[0].key = "K"; }), false},
      {"enabled", with([](auto& s) { s.fleet_items[0].enabled = true; }), false},
      {"list length", with([](auto& s) {
         // The first entry stays the same, so a comparison that stopped at the end of the shorter
         // list would miss this one.
         s.fleet_items.push_back({"G", "g", true});
       }),
       false},
      {"checked", with([](auto& s) { s.always_on_checked = false; }), false},
      {"managed", with([](auto& s) { s.always_on_managed = true; }), false},
      {"switch label", with([](auto& s) { s.always_on_label = "Hey, you"; }), false},
      {"switch gone", with([](auto& s) { s.always_on_label.reset(); }), false},
  };
  for (const Case& c : cases) {
    // Checked from both sides, since a comparison led by its left operand could give different
    // answers, for instance with lists of unequal length.
    EXPECT_EQ(base == c.other, c.equal) << c.what;
    EXPECT_EQ(c.other == base, c.equal) << c.what;
  }
  // Without a switch its flags show nowhere, so they do not count.
  const TrayMenuSections no_switch{.always_on_checked = true, .always_on_managed = true};
  EXPECT_EQ(no_switch, TrayMenuSections{});
}

TEST(TrayInput, ClicksAndChoicesMapToTheirActions) {
  using namespace tray_action;
  using tray_input::IconClick;
  using tray_input::MenuChoice;
  // An empty action means that the input is to be ignored.
  struct Case {
    TrayInput input;
    std::optional<TrayAction> action;
  };
  // Fixed ids must match whole: other capitals or a trailing space give no action. The link and
  // fleet ids match by a prefix that includes the colon. What follows the link prefix is passed on
  // as it is, even when empty; what follows the fleet prefix is ignored.
  const std::vector<Case> cases = {
      {IconClick{MouseButton::left, ButtonState::up}, ToggleLauncher{}},
      {IconClick{MouseButton::left, ButtonState::down}, std::nullopt},
      {IconClick{MouseButton::right, ButtonState::up}, std::nullopt},
      {IconClick{MouseButton::middle, ButtonState::up}, std::nullopt},
      {MenuChoice{"qv-background-new-task"}, NewTask{}},
      {MenuChoice{"qv-background-new-chat"}, NewChat{}},
      {MenuChoice{"qv-background-open-app"}, OpenApp{}},
      {MenuChoice{"qv-background-account-limits"}, AccountLimits{}},
      {MenuChoice{"qv-background-open-link:https://q.example/f/1"},
       OpenLink{"https://q.example/f/1"}},
      {MenuChoice{"qv-background-open-link:"}, OpenLink{""}},
      {MenuChoice{"qv-background-fleet:studio"}, OpenApp{}},
      {MenuChoice{"qv-background-fleet:"}, OpenApp{}},
      {MenuChoice{"qv-background-always-on-voice"}, ToggleAlwaysOnVoice{}},
      {MenuChoice{"qv-background-quit"}, Quit{}},
      {MenuChoice{"QV-BACKGROUND-QUIT"}, std::nullopt},
      {MenuChoice{"qv-background-quit "}, std::nullopt},
      {MenuChoice{""}, std::nullopt},
      {MenuChoice{"qv-background-open-lin"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Null for a click, which has no id to name in the failure message.
    const auto* choice = std::get_if<MenuChoice>(&c.input);
    EXPECT_EQ(action_for_tray_input(c.input), c.action)
        << (choice != nullptr ? choice->id : std::string("a click"));
  }
}

}  // namespace
}  // namespace qv_background::tray
