#pragma once
// The kinds of item a component is built from, each a record of properties.
// A component keeps its items as members and describes them to the toolkit
// through its item array (component_shape.hpp); the renderer and the input
// routing find them there.
//
// Every item has a geometry relative to its parent item: x, y, width, height.
// Item properties are written or bound by the component; the few that the
// toolkit itself writes (hovered, pressed, has_focus) say so.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/color.hpp"
#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/property.hpp"
#include "qv_platform/ui/text_style.hpp"

namespace qv_platform::ui {

enum class ItemKind : std::uint8_t {
  window,
  rectangle,
  bordered_rectangle,
  clip,
  opacity,
  simple_text,
  rich_text,
  text_input,
  scroller,
  path,
  touch_area,
  focus_scope,
  empty,
};

// "window", "bordered rectangle", ... for diagnostics and dumps.
[[nodiscard]] std::string_view item_kind_name(ItemKind kind);

class Item {
 public:
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  [[nodiscard]] ItemKind kind() const { return kind_; }

  Property<Length> x;
  Property<Length> y;
  Property<Length> width;
  Property<Length> height;

 protected:
  explicit Item(ItemKind kind) : kind_(kind) {}
  ~Item() = default;

 private:
  ItemKind kind_;
};

// The item as `T`, or null when it is of another kind.
template <class T>
[[nodiscard]] T* item_cast(Item& item) {
  return item.kind() == T::kKind ? static_cast<T*>(&item) : nullptr;
}

// The top-level window.
class WindowItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::window;
  WindowItem() : Item(kKind) {}

  Property<std::string> title;
  Property<bool> no_frame;
  Property<std::string> default_font_family;
  Property<Rgba8> background;
};

// A filled rectangle.
class RectangleItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::rectangle;
  RectangleItem() : Item(kKind) {}

  Property<Rgba8> background;
};

// A filled rectangle with a border drawn inside its bounds.
class BorderedRectangleItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::bordered_rectangle;
  BorderedRectangleItem() : Item(kKind) {}

  Property<Rgba8> background;
  Property<Length> border_width;
  Property<Length> border_radius;
  Property<Rgba8> border_color;
};

// Clips its children to its rounded bounds while `clip` is set.
class ClipItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::clip;
  ClipItem() : Item(kKind) {}

  Property<Length> top_left_radius;
  Property<Length> top_right_radius;
  Property<Length> bottom_left_radius;
  Property<Length> bottom_right_radius;
  Property<Length> border_width;
  Property<bool> clip;
};

// Draws its children as one group at `opacity` (0 to 1).
class OpacityItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::opacity;
  OpacityItem() : Item(kKind) {}

  Property<float> opacity{1.0F};
};

// The properties the two text kinds share.
class TextItemBase : public Item {
 public:
  Property<std::string> text;
  Property<Length> font_size{12};
  Property<int> font_weight{400};
  Property<Rgba8> color;
  Property<TextHorizontalAlignment> horizontal_alignment{TextHorizontalAlignment::left};
  Property<TextVerticalAlignment> vertical_alignment{TextVerticalAlignment::top};

 protected:
  using Item::Item;
  ~TextItemBase() = default;
};

// One run of text.
class SimpleTextItem final : public TextItemBase {
 public:
  static constexpr ItemKind kKind = ItemKind::simple_text;
  SimpleTextItem() : TextItemBase(kKind) {}
};

// Text with the full set of options.
class RichTextItem final : public TextItemBase {
 public:
  static constexpr ItemKind kKind = ItemKind::rich_text;
  RichTextItem() : TextItemBase(kKind) {}

  Property<std::string> font_family;
  Property<bool> font_italic;
  Property<TextWrap> wrap{TextWrap::no_wrap};
  Property<TextOverflow> overflow{TextOverflow::clip};
  Property<Length> letter_spacing;
};

// Editable text. Caret and anchor are byte offsets into `text`, at grapheme
// boundaries; `has_focus` is written by the window.
class TextInputItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::text_input;
  TextInputItem() : Item(kKind) {}

  Property<std::string> text;
  Property<std::string> font_family;
  Property<Length> font_size{12};
  Property<int> font_weight{400};
  Property<Rgba8> color;
  Property<Rgba8> selection_background_color;
  Property<Rgba8> selection_foreground_color;
  Property<TextWrap> wrap{TextWrap::word_wrap};
  Property<bool> read_only;
  Property<bool> single_line;
  Property<bool> enabled{true};
  Property<Length> text_cursor_width{1};
  Property<std::size_t> cursor_position;
  Property<std::size_t> anchor_position;
  Property<bool> has_focus;

  // The user changed the text (never after a programmatic set).
  Callback<void(std::string)> edited;
  // The caret moved; its rectangle in the input's coordinates.
  Callback<void(Rect)> cursor_position_changed;
  Callback<EventResult(KeyEvent)> key_pressed;
};

// A scrollable viewport: its children are placed in a viewport of
// viewport_width × viewport_height shown at (viewport_x, viewport_y),
// offsets of zero or less.
class ScrollerItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::scroller;
  ScrollerItem() : Item(kKind) {}

  Property<Length> viewport_x;
  Property<Length> viewport_y;
  Property<Length> viewport_width;
  Property<Length> viewport_height;
  Property<bool> interactive{true};
};

enum class LineCap { butt, round, square };

// A vector drawing from SVG path data, `view_box` mapped onto the item.
class PathItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::path;
  PathItem() : Item(kKind) {}

  Property<std::string> commands;
  Property<Rgba8> fill;
  Property<Rgba8> stroke;
  Property<Length> stroke_width;
  Property<LineCap> stroke_line_cap{LineCap::butt};
  Property<Length> viewbox_x;
  Property<Length> viewbox_y;
  Property<Length> viewbox_width;
  Property<Length> viewbox_height;
  Property<bool> anti_alias{true};
};

// Pointer input over its bounds; `hovered` and `pressed` are written by the
// window.
class TouchAreaItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::touch_area;
  TouchAreaItem() : Item(kKind) {}

  Property<bool> enabled{true};
  Property<MouseCursor> mouse_cursor{MouseCursor::default_cursor};
  Property<bool> hovered;
  Property<bool> pressed;

  // A press and a release both inside the area.
  Callback<void()> clicked;
  Callback<void(PointerEvent)> pointer_event;
};

// Keyboard focus and key events; `has_focus` is written by the window.
class FocusScopeItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::focus_scope;
  FocusScopeItem() : Item(kKind) {}

  Property<bool> enabled{true};
  Property<bool> focus_on_click{true};
  Property<bool> focus_on_tab_navigation{true};
  Property<bool> has_focus;

  Callback<EventResult(KeyEvent)> key_pressed;
  Callback<void(FocusReason)> focus_gained;
  Callback<void(FocusReason)> focus_lost;
};

// A layout container that draws nothing.
class EmptyItem final : public Item {
 public:
  static constexpr ItemKind kKind = ItemKind::empty;
  EmptyItem() : Item(kKind) {}
};

}  // namespace qv_platform::ui
