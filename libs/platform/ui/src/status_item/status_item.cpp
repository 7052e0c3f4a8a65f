/*
 * Implements the program's side of status items: checked icons, menus, the process-wide event
 * handlers and the StatusItem handle. A handle works by its id alone; what is shown lives in
 * status_bar(), which create adds to, the setters update and the destructor removes from. The
 * handlers are kept apart from the items, and the bar fetches them each time it has an event to
 * deliver.
 */
#include "qv_platform/ui/status_item.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "qv_base/quoted.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/status_bar.hpp"

namespace qv_platform::ui::status_item {

namespace {

// One mutex guards both handlers.
struct HandlerSlots {
  std::mutex mutex;
  ItemEventHandler item;
  MenuEventHandler menu;
};

HandlerSlots& handler_slots() {
  static HandlerSlots slots;
  return slots;
}

// The first handler wins: a filled slot is left alone and the result is false. Test and write
// happen under one lock, so of two threads only one can succeed. An empty handler leaves the slot
// free for a later call.
template <class Handler>
bool set_once(Handler& slot, Handler handler) {
  const std::scoped_lock lock(handler_slots().mutex);
  if (slot)
    return false;
  slot = std::move(handler);
  return true;
}

// Searches the whole view, so a NUL in the middle is found too; `what` names the offending part in
// the error.
std::expected<void, UiError> refuse_nul(std::string_view what, std::string_view text) {
  if (text.find('\0') == std::string_view::npos)
    return {};
  return std::unexpected(UiError::invalid_value("menu entry " + std::string(what) +
                                                " holds a NUL byte: " + qv_base::quoted(text)));
}

// Gives "status-item-1", "status-item-2" and so on; the atomic counter keeps threads from getting
// the same number.
std::string default_item_id() {
  static std::atomic<std::uint64_t> next{1};
  return "status-item-" + std::to_string(next.fetch_add(1));
}

}  // namespace

std::expected<Icon, UiError> Icon::from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height) {
  const std::uint64_t expected = 4ULL * width * height;
  // A 16 × 16 icon needs 4 × 16 × 16 = 1024 bytes. A zero side is refused on its own, because an
  // empty vector would otherwise match its 0 bytes.
  if (width == 0 || height == 0 || rgba.size() % 4 != 0 || rgba.size() != expected)
    return std::unexpected(UiError::invalid_value(
        "bad icon: " + std::to_string(rgba.size()) + " bytes of RGBA pixels do not make a " +
        std::to_string(width) + " × " + std::to_string(height) + " picture (" +
        std::to_string(expected) + " bytes, 4 a pixel)"));
  return Icon(std::move(rgba), width, height);
}

std::expected<void, UiError> Icon::write_png(const std::filesystem::path& path) const {
  auto image = Image::from_rgba(
      {.width = static_cast<int>(width_), .height = static_cast<int>(height_), .rgba = rgba_});
  if (!image)
    return std::unexpected(image.error());
  return image->write_png(path);
}

MenuEntry MenuEntry::item(std::string text, std::string id, bool enabled) {
  return {MenuEntryKind::normal, std::move(text), std::move(id), enabled, false};
}

MenuEntry MenuEntry::check(std::string text, std::string id, bool enabled, bool checked) {
  return {MenuEntryKind::check, std::move(text), std::move(id), enabled, checked};
}

// A separator counts as enabled, so code that looks for entries to choose must test the kind as
// well.
MenuEntry MenuEntry::separator() {
  return {MenuEntryKind::separator, "", "", true, false};
}

// Adds the entry only when both its text and its identifier pass; on an error the menu is as it
// was.
std::expected<void, UiError> Menu::append(MenuEntry entry) {
  if (auto text = refuse_nul("text", entry.text); !text)
    return text;
  if (auto id = refuse_nul("identifier", entry.id); !id)
    return id;
  entries_.push_back(std::move(entry));
  return {};
}

bool set_item_event_handler(ItemEventHandler handler) {
  return set_once(handler_slots().item, std::move(handler));
}

bool set_menu_event_handler(MenuEventHandler handler) {
  return set_once(handler_slots().menu, std::move(handler));
}

// Returns a copy, so the caller runs the handler without holding the lock, and the handler may
// itself call these functions.
ItemEventHandler current_item_event_handler() {
  const std::scoped_lock lock(handler_slots().mutex);
  return handler_slots().item;
}

MenuEventHandler current_menu_event_handler() {
  const std::scoped_lock lock(handler_slots().mutex);
  return handler_slots().menu;
}

// Empties both slots, after which set_item_event_handler and set_menu_event_handler succeed once
// more.
void reset_event_handlers_for_testing() {
  const std::scoped_lock lock(handler_slots().mutex);
  handler_slots().item = nullptr;
  handler_slots().menu = nullptr;
}

std::expected<std::unique_ptr<StatusItem>, UiError> StatusItem::create(StatusItemOptions options) {
  std::string id = options.id.empty() ? default_item_id() : std::move(options.id);
  // The id is copied, as the handle needs it too. The menu's entries are copied as well: what is
  // appended to the Menu later shows only after set_menu.
  ItemState state{.id = id,
                  .icon = std::move(options.icon),
                  .icon_is_template = options.icon_is_template,
                  .tooltip = std::move(options.tooltip),
                  .menu = options.menu ? options.menu->entries() : std::vector<MenuEntry>{},
                  .menu_on_left_click = options.menu_on_left_click,
                  .menu_on_right_click = options.menu_on_right_click};
  // Fails when an item with this id is already shown; no handle is made then, so the existing item
  // is not removed by one.
  if (auto added = status_bar().add(std::move(state)); !added)
    return std::unexpected(added.error());
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(id)));
}

StatusItem::~StatusItem() {
  status_bar().remove(id_);
}

// Picture and template flag change in one update, so they make a single recorded change and are
// never seen half set.
void StatusItem::set_icon(Icon icon, bool is_template) {
  status_bar().update(id_, ChangeKind::icon, [&](ItemState& item) {
    item.icon = std::move(icon);
    item.icon_is_template = is_template;
  });
}

void StatusItem::set_tooltip(std::string tooltip) {
  status_bar().update(id_, ChangeKind::tooltip,
                      [&](ItemState& item) { item.tooltip = std::move(tooltip); });
}

// A null menu leaves the item with no entries.
void StatusItem::set_menu(std::shared_ptr<const Menu> menu) {
  status_bar().update(id_, ChangeKind::menu, [&](ItemState& item) {
    item.menu = menu ? menu->entries() : std::vector<MenuEntry>{};
  });
}

// An unknown scheme gives "Aqua", just as a light one does.
std::string StatusItem::appearance_name() const {
  return status_bar().color_scheme() == ColorScheme::dark ? "DarkAqua" : "Aqua";
}

}  // namespace qv_platform::ui::status_item
