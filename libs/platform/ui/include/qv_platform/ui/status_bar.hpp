#pragma once
// The menu bar of the status-item stand-in (status_item.hpp): the items it
// shows, the record of every change made to them, the colour scheme they
// follow, and the user's side (clicks and menu choices), for tests.
//
//   StatusBar& bar = status_bar();
//   bar.item("qv-item")->tooltip                 // what the item shows now
//   bar.count(ChangeKind::menu)                  // menus given so far
//   bar.choose("qv-item", "app-quit");           // the menu handler gets "app-quit"
//
// When QV_STATUS_ITEM_JOURNAL and QV_STATUS_ITEM_CONTROL both name files as
// the first item is made, the bar also appends every change to the journal
// as one JSON line and takes clicks and choices from a Unix socket at the
// control path (status_item_control.hpp), so that a test outside the
// process can watch and drive the item.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/status_item.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_platform::ui::status_item {

// What an item shows.
struct ItemState {
  std::string id = {};
  Icon icon = Icon::from_rgba({0, 0, 0, 0}, 1, 1).value();
  bool icon_is_template = false;
  std::string tooltip = {};
  std::vector<MenuEntry> menu = {};
  bool menu_on_left_click = false;
  bool menu_on_right_click = false;
  friend bool operator==(const ItemState&, const ItemState&) = default;
};

enum class ChangeKind : std::uint8_t {
  created,
  icon,
  tooltip,
  menu,
  removed,
  // A press of a button that opens the menu.
  menu_opened,
};

// "created", "icon", ...: the names the journal writes.
[[nodiscard]] std::string_view change_kind_name(ChangeKind kind);

struct Change {
  ChangeKind kind = ChangeKind::created;
  // The item as it is after the change.
  ItemState item;
};

// Receives every change as it is recorded (the journal).
using ChangeObserver = std::function<void(const Change&)>;

class StatusBar {
 public:
  // How many of the latest changes the record keeps: a resident process
  // animates its icon for days, so the record may not grow without end.
  static constexpr std::size_t kRecordLimit = 512;

  StatusBar() = default;
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  // The items shown now, oldest first; one by identifier.
  [[nodiscard]] std::vector<ItemState> items() const;
  [[nodiscard]] std::optional<ItemState> item(std::string_view id) const;
  // The latest changes, oldest first.
  [[nodiscard]] std::vector<Change> changes() const;
  // Changes of `kind` since the start or the last clear_record().
  [[nodiscard]] std::uint64_t count(ChangeKind kind) const;
  void clear_record();

  // Where items read the colour scheme from (the launcher window's); none
  // set, or unknown, counts as light.
  void follow_color_scheme(std::function<ColorScheme()> scheme);
  [[nodiscard]] ColorScheme color_scheme() const;

  // The user clicks item `item_id` with `button`: its event reaches the
  // item event handler on this thread. Fails naming the item when no such
  // item is shown.
  [[nodiscard]] std::expected<void, UiError> click(std::string_view item_id, MouseButton button,
                                                   ButtonState state);
  // The user chooses the first enabled entry `entry_id` of the item's menu:
  // the menu event handler gets it on this thread. Fails naming the item or
  // the entry when it is not shown or not enabled.
  [[nodiscard]] std::expected<void, UiError> choose(std::string_view item_id,
                                                    std::string_view entry_id);

  // Every later change also goes to `observer` (none: no longer).
  void observe(ChangeObserver observer);

  // The item side (status_item.cpp).
  [[nodiscard]] std::expected<void, UiError> add(ItemState item);
  void update(std::string_view id, ChangeKind kind, const std::function<void(ItemState&)>& change);
  void remove(std::string_view id);

 private:
  void record_locked(ChangeKind kind, const ItemState& item);

  mutable std::mutex mutex_;
  std::vector<ItemState> items_;
  std::vector<Change> record_;
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(6, 0);
  std::function<ColorScheme()> scheme_;
  ChangeObserver observer_;
};

// The process's menu bar.
[[nodiscard]] StatusBar& status_bar();

// The two handler slots of status_item.hpp, emptied so that a test can set
// them again. Tests only: a resident process keeps its first handlers.
void reset_event_handlers_for_testing();

// The handlers as set now (empty functions when unset), for the bar.
[[nodiscard]] ItemEventHandler current_item_event_handler();
[[nodiscard]] MenuEventHandler current_menu_event_handler();

}  // namespace qv_platform::ui::status_item
