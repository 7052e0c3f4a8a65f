#pragma once
// The status-bar item: a small icon in the system's menu bar with a tooltip
// and a menu, and the clicks and menu choices the user makes on it.
//
//   Menu menu;
//   menu.append(MenuEntry::item("Quit", "app-quit")).value();
//   set_menu_event_handler([](const MenuEvent& event) { ... event.id ... });
//   auto item = StatusItem::create({.icon = icon, .tooltip = "App",
//                                   .menu = std::make_shared<Menu>(std::move(menu))}).value();
//   item->set_tooltip("App — busy");
//
// This machine has no menu bar. The stand-in keeps what each item shows,
// records every change in the status bar's record (status_bar.hpp), and
// hands the user's clicks and choices, played by tests or by the control
// socket, to the two process-wide handlers below. Items are made and changed
// on the UI thread; events arrive on the thread that plays them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui::status_item {

// An icon's pixels: rows from the top, 4 bytes a pixel, red first, alpha
// straight (not premultiplied).
class Icon {
 public:
  // Fails, naming the sizes, unless `rgba` holds exactly 4 × width × height
  // bytes of a picture at least one pixel wide and high.
  [[nodiscard]] static std::expected<Icon, UiError> from_rgba(std::vector<std::uint8_t> rgba,
                                                              std::uint32_t width,
                                                              std::uint32_t height);

  [[nodiscard]] const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

  // The picture as a PNG at `path`; the error names the path.
  [[nodiscard]] std::expected<void, UiError> write_png(const std::filesystem::path& path) const;

  friend bool operator==(const Icon&, const Icon&) = default;

 private:
  Icon(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}

  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

enum class MenuEntryKind : std::uint8_t { normal, check, separator };

// One line of a menu. A choice of a normal or check entry reports its `id`
// (which may be empty); separators report nothing.
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::normal;
  std::string text = {};
  std::string id = {};
  bool enabled = true;
  // Check entries only.
  bool checked = false;

  [[nodiscard]] static MenuEntry item(std::string text, std::string id, bool enabled = true);
  [[nodiscard]] static MenuEntry check(std::string text, std::string id, bool enabled,
                                       bool checked);
  [[nodiscard]] static MenuEntry separator();

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

class Menu {
 public:
  // Adds `entry` at the end. The platform takes texts as C strings, so a
  // text or identifier holding a NUL byte is refused, naming it, and the
  // menu stays as it was.
  [[nodiscard]] std::expected<void, UiError> append(MenuEntry entry);

  [[nodiscard]] const std::vector<MenuEntry>& entries() const { return entries_; }

 private:
  std::vector<MenuEntry> entries_;
};

enum class MouseButton : std::uint8_t { left, right, middle };
enum class ButtonState : std::uint8_t { up, down };
enum class ItemEventKind : std::uint8_t { click, double_click, enter, move, leave };

// Something the pointer did on an item's icon.
struct ItemEvent {
  std::string item_id = {};
  ItemEventKind kind = ItemEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  friend bool operator==(const ItemEvent&, const ItemEvent&) = default;
};

// The user chose the menu entry `id` of some item.
struct MenuEvent {
  std::string id = {};
  friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

using ItemEventHandler = std::function<void(const ItemEvent&)>;
using MenuEventHandler = std::function<void(const MenuEvent&)>;

// The process's handler of item events, and of menu choices. Each slot is
// set once for the life of the process: a later handler is discarded and
// the answer is false.
bool set_item_event_handler(ItemEventHandler handler);
bool set_menu_event_handler(MenuEventHandler handler);

struct StatusItemOptions {
  // Empty: a default identifier unique within the process.
  std::string id = {};
  Icon icon = Icon::from_rgba({0, 0, 0, 0}, 1, 1).value();
  // The system tints a template icon to suit the menu bar.
  bool icon_is_template = false;
  std::string tooltip = {};
  std::shared_ptr<const Menu> menu = nullptr;
  // Which buttons open the menu.
  bool menu_on_left_click = false;
  bool menu_on_right_click = true;
};

class StatusItem {
 public:
  // The item, shown in the menu bar at once. Fails, naming it, when an item
  // with the same identifier is already shown.
  [[nodiscard]] static std::expected<std::unique_ptr<StatusItem>, UiError> create(
      StatusItemOptions options);
  // Takes the item out of the menu bar.
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  [[nodiscard]] const std::string& id() const { return id_; }

  void set_icon(Icon icon, bool is_template);
  void set_tooltip(std::string tooltip);
  void set_menu(std::shared_ptr<const Menu> menu);

  // The name of the appearance the item's button is drawn in: "DarkAqua"
  // while the window stand-in's colour scheme is dark, else "Aqua".
  [[nodiscard]] std::string appearance_name() const;

 private:
  explicit StatusItem(std::string id) : id_(std::move(id)) {}

  std::string id_ = {};
};

}  // namespace qv_platform::ui::status_item
