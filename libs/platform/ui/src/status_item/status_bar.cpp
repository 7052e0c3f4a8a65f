/*
 * Keeps the status items in memory with a bounded record of their changes, and plays the user's
 * part through click and choose. Adding, updating and removing an item, and opening its menu, all
 * pass through record_locked, which counts the change, records it and hands it to the observer.
 * One mutex guards this state. The event handlers and the colour scheme function run without it;
 * the observer and the function given to update run with it held.
 */
#include "qv_platform/ui/status_bar.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qv_base/quoted.hpp"
#include "status_item/outside_access.hpp"

namespace qv_platform::ui::status_item {

namespace {

// Indexed by the value of ChangeKind, so the names must stay in the order of its enumerators.
constexpr std::array<std::string_view, 6> kChangeKindNames = {"created", "icon",    "tooltip",
                                                              "menu",    "removed", "menu_opened"};

UiError no_such_item(std::string_view id) {
  return UiError::invalid_value("no status item " + qv_base::quoted(id) + " is shown");
}

}  // namespace

std::string_view change_kind_name(ChangeKind kind) {
  return kChangeKindNames.at(static_cast<std::size_t>(kind));
}

// Returns a copy; later changes of the bar do not show in it.
std::vector<ItemState> StatusBar::items() const {
  const std::scoped_lock lock(mutex_);
  return items_;
}

std::optional<ItemState> StatusBar::item(std::string_view id) const {
  const std::scoped_lock lock(mutex_);
  const auto found = std::ranges::find(items_, id, &ItemState::id);
  if (found == items_.end())
    return std::nullopt;
  return *found;
}

std::vector<Change> StatusBar::changes() const {
  const std::scoped_lock lock(mutex_);
  return record_;
}

// Counts go on after the record has dropped its oldest changes; only clear_record sets them back.
std::uint64_t StatusBar::count(ChangeKind kind) const {
  const std::scoped_lock lock(mutex_);
  return counts_.at(static_cast<std::size_t>(kind));
}

void StatusBar::clear_record() {
  const std::scoped_lock lock(mutex_);
  record_.clear();
  std::ranges::fill(counts_, 0);
}

void StatusBar::follow_color_scheme(std::function<ColorScheme()> scheme) {
  const std::scoped_lock lock(mutex_);
  scheme_ = std::move(scheme);
}

// The function is copied under the lock and called after it, so it may use the bar itself. Without
// one the scheme is unknown.
ColorScheme StatusBar::color_scheme() const {
  std::function<ColorScheme()> scheme;
  {
    const std::scoped_lock lock(mutex_);
    scheme = scheme_;
  }
  return scheme ? scheme() : ColorScheme::unknown;
}

// With menu_on_left_click set, a left press and release record one menu_opened, at the press, but
// reach the handler twice. Having no handler is not an error.
std::expected<void, UiError> StatusBar::click(std::string_view item_id, MouseButton button,
                                              ButtonState state) {
  {
    const std::scoped_lock lock(mutex_);
    const auto found = std::ranges::find(items_, item_id, &ItemState::id);
    if (found == items_.end())
      return std::unexpected(no_such_item(item_id));
    const bool opens_menu = (button == MouseButton::left && found->menu_on_left_click) ||
                            (button == MouseButton::right && found->menu_on_right_click);
    if (opens_menu && state == ButtonState::down)
      record_locked(ChangeKind::menu_opened, *found);
  }
  // Outside the lock: a handler may well look at the bar.
  if (const ItemEventHandler handler = current_item_event_handler())
    handler(ItemEvent{std::string(item_id), ItemEventKind::click, button, state});
  return {};
}

// Accepts only an entry that a user could pick: enabled, not a separator, and with this
// identifier. The item itself is left unchanged, so a check entry keeps its mark until the program
// sets a new menu.
std::expected<void, UiError> StatusBar::choose(std::string_view item_id,
                                               std::string_view entry_id) {
  {
    const std::scoped_lock lock(mutex_);
    const auto item = std::ranges::find(items_, item_id, &ItemState::id);
    if (item == items_.end())
      return std::unexpected(no_such_item(item_id));
    const bool offered = std::ranges::any_of(item->menu, [&](const MenuEntry& entry) {
      return entry.kind != MenuEntryKind::separator && entry.enabled && entry.id == entry_id;
    });
    if (!offered)
      return std::unexpected(
          UiError::invalid_value("the menu of status item " + qv_base::quoted(item_id) +
                                 " offers no enabled entry " + qv_base::quoted(entry_id)));
  }
  if (const MenuEventHandler handler = current_menu_event_handler())
    handler(MenuEvent{std::string(entry_id)});
  return {};
}

void StatusBar::observe(ChangeObserver observer) {
  const std::scoped_lock lock(mutex_);
  observer_ = std::move(observer);
}

std::expected<void, UiError> StatusBar::add(ItemState item) {
  // Must come before the lock, since starting the access calls observe, which takes the same
  // mutex. Coming first also lets the journal see this item's creation.
  start_outside_access_from_environment(*this);
  const std::scoped_lock lock(mutex_);
  if (std::ranges::find(items_, item.id, &ItemState::id) != items_.end())
    return std::unexpected(
        UiError::invalid_value("a status item " + qv_base::quoted(item.id) + " is already shown"));
  items_.push_back(std::move(item));
  record_locked(ChangeKind::created, items_.back());
  return {};
}

// The change is recorded after it is applied, so the record holds the new state. For an unknown id
// `change` is not called and nothing is recorded.
void StatusBar::update(std::string_view id, ChangeKind kind,
                       const std::function<void(ItemState&)>& change) {
  const std::scoped_lock lock(mutex_);
  const auto found = std::ranges::find(items_, id, &ItemState::id);
  if (found == items_.end())
    return;
  change(*found);
  record_locked(kind, *found);
}

void StatusBar::remove(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  const auto found = std::ranges::find(items_, id, &ItemState::id);
  if (found == items_.end())
    return;
  // Taken out before the erase, so that the recorded removal still carries the item's last state.
  const ItemState removed = std::move(*found);
  items_.erase(found);
  record_locked(ChangeKind::removed, removed);
}

// The caller must hold mutex_. The item is copied into the record, and at kRecordLimit the oldest
// change makes room for the new one.
void StatusBar::record_locked(ChangeKind kind, const ItemState& item) {
  ++counts_.at(static_cast<std::size_t>(kind));
  if (record_.size() == kRecordLimit)
    record_.erase(record_.begin());
  record_.push_back(Change{kind, item});
  // Under the lock, so that the journal keeps the order of the changes.
  if (observer_)
    observer_(record_.back());
}

StatusBar& status_bar() {
  static StatusBar bar;
  return bar;
}

}  // namespace qv_platform::ui::status_item
