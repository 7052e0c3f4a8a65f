#include "qv_background/launcher_window/small_components.hpp"

#include <string>

namespace qv_background::generated_LauncherWindow {

namespace {

constexpr ui::Length kIconGrid = 24;
constexpr ui::Length kIconStrokeWidth = 1.8F;
constexpr ui::Length kFocusRingWidth = 1.5F;

// What every line icon shares: stroked on the 24 × 24 grid, never filled.
void set_up_line_path(ui::PathItem& path) {
  path.fill.set(ui::kTransparent);
  path.stroke_width.set(kIconStrokeWidth);
  path.stroke_line_cap.set(ui::LineCap::round);
  path.viewbox_x.set(0);
  path.viewbox_y.set(0);
  path.viewbox_width.set(kIconGrid);
  path.viewbox_height.set(kIconGrid);
  path.anti_alias.set(true);
}

void set_up_focus_ring(ui::BorderedRectangleItem& ring, ui::Length radius) {
  ring.border_width.set(kFocusRingWidth);
  ring.border_radius.set(radius);
}

}  // namespace

void Icon::set_up(std::string_view commands) {
  set_up_line_path(path);
  path.commands.set(std::string(commands));
}

void KindIcon::set_up() {
  set_up_line_path(path);
}

void Segment::set_up(std::string_view caption_text) {
  constexpr ui::Length kRadius = 7;
  face.border_radius.set(kRadius);
  touch.mouse_cursor.set(ui::MouseCursor::pointer);
  focus.focus_on_click.set(false);
  set_up_focus_ring(focus_ring, kRadius);
  caption.text.set(std::string(caption_text));
  caption.height.set(28);
  caption.font_size.set(12.5F);
  caption.vertical_alignment.set(ui::TextVerticalAlignment::center);
}

void IconButton::set_up(std::string_view icon_commands, ui::Length radius) {
  face.border_radius.set(radius);
  set_up_focus_ring(focus_ring, radius);
  icon.set_up(icon_commands);
}

void ToolbarChip::set_up(std::string_view chevron_commands) {
  constexpr ui::Length kRadius = 8;
  background.border_radius.set(kRadius);
  text.font_size.set(12.5F);
  text.height.set(32);
  set_up_focus_ring(focus_ring, kRadius);
  chevron.set_up(chevron_commands);
}

void PanelRowItem::set_up() {
  background.border_radius.set(7);
  touch.mouse_cursor.set(ui::MouseCursor::pointer);
}

}  // namespace qv_background::generated_LauncherWindow
