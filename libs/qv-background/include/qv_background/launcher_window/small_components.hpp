#pragma once
// The small reusable parts of the window's components. They have no item
// array of their own: the component that places one lists its items in its
// own array, through member paths (node<&Chip::remove, &IconButton::face>),
// and places the part itself. set_up() installs the bindings every
// placement shares, once the part sits in its component.

#include <string>
#include <vector>

#include "qv_background/launcher_window/focusable_control.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

// A stroked line icon on a 24 × 24 view box: stroke 1.8 wide (a user may
// widen it on path_item), round caps, never filled. Its user sizes and
// places path_item.
struct Icon {
  Icon();
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  ui::Property<std::string> path;  // SVG path data, one of icons.hpp
  ui::Property<Rgba8> color;       // the stroke
  ui::PathItem path_item;
};

// The icon of a mention or completion kind: `kind` picks the path
// (icons::kind_icon_path), drawn as an Icon is.
struct KindIcon {
  KindIcon();
  KindIcon(const KindIcon&) = delete;
  KindIcon& operator=(const KindIcon&) = delete;

  ui::Property<std::string> kind;
  ui::Property<Rgba8> color;
  ui::PathItem path_item;
};

// One button of the two-way mode switch: 28 high, as wide as its user
// makes it (width_info() says how wide it would be); the selected one takes
// the card's colour, a hairline border and a bolder caption.
struct Segment : FocusableControl {
  ui::Property<std::string> text;
  ui::Property<std::string> accessible_text;
  ui::Property<bool> selected;

  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  ui::SimpleTextItem caption;
  ui::BorderedRectangleItem focus_ring;

  void set_up(const GlobalsAccess& globals);
  // The width constraints the segment reports: its caption's at the current
  // weight, widened by the 12 of padding on each side.
  [[nodiscard]] ui::LayoutInfo width_info() const;

 private:
  GlobalsAccess globals_;
  ui::Property<ui::CellGeometry> caption_cell_;
};

// A 32 × 32 square button showing one icon, tinted while the pointer is over
// it and more while `active`.
struct IconButton : FocusableControl {
  ui::Property<std::string> icon;  // the glyph's path data
  ui::Property<std::string> accessible_text;
  ui::Property<bool> active;
  // Whether its focus scope takes the focus at all (Tab and Return or
  // Space); the panel's small buttons turn it off.
  ui::Property<bool> key_scope_enabled{true};

  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  Icon glyph;
  ui::BorderedRectangleItem focus_ring;

  void set_up(const GlobalsAccess& globals);
};

// A chip of the toolbar: one line of text, elided past 220, and a chevron;
// 32 high and exactly as wide as it prefers (width_info()).
struct ToolbarChip : FocusableControl {
  ui::Property<std::string> text;
  ui::Property<std::string> accessible_text;
  ui::Property<bool> active;      // its panel is the open one
  ui::Property<bool> emphasized;  // the text in the accent colour, unless active

  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  ui::RichTextItem label;
  ui::EmptyItem chevron_holder;
  ui::BorderedRectangleItem focus_ring;
  Icon chevron;

  void set_up(const GlobalsAccess& globals);
  // max(min(text preferred, 220), text minimum) + 33.
  [[nodiscard]] ui::Length preferred_width() const;
  // Fixed at the preferred width: the chip never stretches or shrinks.
  [[nodiscard]] ui::LayoutInfo width_info() const;

 private:
  [[nodiscard]] std::vector<ui::CellGeometry> cells() const;

  GlobalsAccess globals_;
};

// One row of the side panel.
struct PanelRowItem {
  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;

  void set_up();
};

}  // namespace qv_background::generated_LauncherWindow
