#pragma once
// The small reusable parts of the window's components. They have no item
// array of their own: the component that places one lists its items in its
// own array, through member paths (node<&Chip::remove, &IconButton::face>).
// Each set_up() gives the items the constants every placement shares.

#include <string_view>

#include "qv_platform/ui/items.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

// A stroked line icon on a 24 × 24 grid.
struct Icon {
  ui::PathItem path;

  void set_up(std::string_view commands);
};

// The icon of a mention or completion kind (agent, repository, ...).
struct KindIcon {
  ui::PathItem path;

  void set_up();
};

// One button of the two-way mode switch.
struct Segment {
  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  ui::SimpleTextItem caption;
  ui::BorderedRectangleItem focus_ring;

  void set_up(std::string_view caption_text);
};

// A square button showing one icon.
struct IconButton {
  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  Icon icon;
  ui::BorderedRectangleItem focus_ring;

  void set_up(std::string_view icon_commands, ui::Length radius);
};

// A chip of the toolbar: a text and a chevron, opening a panel.
struct ToolbarChip {
  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  ui::RichTextItem text;
  ui::EmptyItem chevron_holder;
  ui::BorderedRectangleItem focus_ring;
  Icon chevron;

  void set_up(std::string_view chevron_commands);
};

// One row of the side panel.
struct PanelRowItem {
  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;

  void set_up();
};

}  // namespace qv_background::generated_LauncherWindow
