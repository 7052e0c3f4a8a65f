/*
 * Sets up the launcher's small parts: line icons, mode segments, square icon buttons, toolbar
 * chips and panel rows. Colours, text and inner geometry are bound to properties, so a change of
 * text, selection or hover reaches the items with no further call. Segment and ToolbarChip also
 * report a width measured from their text, which the toolbar uses to place them; both need set_up
 * first, because it stores the globals that measure the text.
 */
#include "qv_background/launcher_window/small_components.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "qv_background/launcher_window/icons.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

constexpr ui::Length kIconGrid = 24;
constexpr ui::Length kIconStrokeWidth = 1.8F;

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

// A segment's caption sits in one cell between paddings of 12.
constexpr ui::BoxLayout kCaptionRow{.direction = ui::Orientation::horizontal,
                                    .padding_along = {12, 12}};

// A chip's text and chevron cell, packed from the left.
constexpr ui::BoxLayout kChipRow{.direction = ui::Orientation::horizontal,
                                 .spacing = 6,
                                 .padding_along = {8, 8},
                                 .alignment = ui::LayoutAlignment::start};
constexpr ui::Length kChipHeight = 32;
constexpr ui::Length kMaxTextWidth = 220;
constexpr ui::Length kChevronCell = 11;

}  // namespace

Icon::Icon() {
  set_up_line_path(path_item);
  path_item.commands.link(path);
  path_item.stroke.link(color);
}

// Unlike Icon, which links its path directly, the drawing is looked up from kind, and looked up
// again when kind changes.
KindIcon::KindIcon() {
  set_up_line_path(path_item);
  path_item.commands.set_binding([this] { return std::string(icons::kind_icon_path(kind.get())); });
  path_item.stroke.link(color);
}

// Keeps globals in globals_ for width_info, which is called from outside. The face's height is
// fixed here, while its x, y and width come from the owner.
void Segment::set_up(const GlobalsAccess& globals) {
  constexpr ui::Length kHeight = 28;
  constexpr ui::Length kRadius = 7;
  globals_ = globals;
  wire({face, touch, focus, ring_clip, focus_ring}, kRadius, globals);

  face.height.set(kHeight);
  face.border_radius.set(kRadius);
  face.border_width.set_binding([this] { return selected.get() ? 1.0F : 0.0F; });
  face.border_color.set_binding([globals] { return globals.color(PaletteColor::border); });
  face.background.set_binding(
      [this, globals] { return selected.get() ? globals.card_background() : ui::kTransparent; });

  caption.text.link(text);
  caption.font_size.set(12.5F);
  caption.font_weight.set_binding([this] { return selected.get() ? 600 : 400; });
  caption.color.set_binding([this, globals] {
    return globals.color(selected.get() ? PaletteColor::text : PaletteColor::text_muted);
  });
  caption.height.set(kHeight);
  caption.vertical_alignment.set(ui::TextVerticalAlignment::center);
  caption.horizontal_alignment.set(ui::TextHorizontalAlignment::left);
  // Inner layout of the face: a caption 30 wide in a face 54 wide gets position 12 and width 30.
  caption_cell_.set_binding([this, globals] {
    const std::array cells{globals.text_layout(caption, ui::Orientation::horizontal)};
    return ui::solve_box_layout(kCaptionRow, cells, face.width.get()).front();
  });
  caption.x.set_binding([this] { return caption_cell_.get().position; });
  caption.width.set_binding([this] { return caption_cell_.get().size; });
}

// The caption's own width plus 12 on either side, so 30 asks for 54. It does not read face.width:
// the owner derives that width from this result, and reading it back would close a loop.
ui::LayoutInfo Segment::width_info() const {
  const std::array cells{globals_.text_layout(caption, ui::Orientation::horizontal)};
  return ui::box_layout_info(kCaptionRow, cells, ui::Orientation::horizontal);
}

// A fixed 32 square with its 16 glyph centred by insets of 8. The face's x and y are left to the
// owner.
void IconButton::set_up(const GlobalsAccess& globals) {
  constexpr ui::Length kSize = 32;
  constexpr ui::Length kRadius = 8;
  constexpr ui::Length kGlyphSize = 16;
  constexpr ui::Length kGlyphInset = 8;
  wire({face, touch, focus, ring_clip, focus_ring}, kRadius, globals);
  focus.enabled.link(key_scope_enabled);

  face.width.set(kSize);
  face.height.set(kSize);
  face.border_radius.set(kRadius);
  // active is tested before hovered, so an active button does not change its fill under the
  // pointer.
  face.background.set_binding([this, globals] {
    if (active.get())
      return globals.color(PaletteColor::fill_subtle);
    if (touch.hovered.get())
      return globals.color(PaletteColor::fill_faint);
    return ui::kTransparent;
  });

  glyph.path.link(icon);
  glyph.color.set_binding([this, globals] {
    return globals.color(active.get() ? PaletteColor::text : PaletteColor::text_muted);
  });
  glyph.path_item.x.set(kGlyphInset);
  glyph.path_item.y.set(kGlyphInset);
  glyph.path_item.width.set(kGlyphSize);
  glyph.path_item.height.set(kGlyphSize);
}

void ToolbarChip::set_up(const GlobalsAccess& globals) {
  constexpr ui::Length kRadius = 8;
  // Must equal kChevronCell, the width that the layout reserves for the glyph.
  constexpr ui::Length kChevronSize = 11;
  globals_ = globals;
  wire({background, touch, focus, ring_clip, focus_ring}, kRadius, globals);

  background.height.set(kChipHeight);
  background.border_radius.set(kRadius);
  // The chip sets its own width; the toolbar reads the same figure through width_info to place it.
  background.width.set_binding([this] { return preferred_width(); });
  background.background.set_binding([this, globals] {
    if (active.get())
      return globals.color(PaletteColor::fill_subtle);
    if (touch.hovered.get())
      return globals.color(PaletteColor::fill_faint);
    return ui::kTransparent;
  });

  label.text.link(text);
  label.font_size.set(12.5F);
  label.overflow.set(ui::TextOverflow::elide);
  label.vertical_alignment.set(ui::TextVerticalAlignment::center);
  label.horizontal_alignment.set(ui::TextHorizontalAlignment::left);
  label.height.set(kChipHeight);
  // An active chip drops the emphasis colour, as active is tested first.
  label.color.set_binding([this, globals] {
    if (active.get())
      return globals.color(PaletteColor::text);
    if (emphasized.get())
      return globals.color(PaletteColor::accent);
    return globals.color(PaletteColor::text_muted);
  });
  // These bindings solve the row again through cells(); index 0 is the text and 1 the chevron.
  label.x.set_binding([this] { return cells()[0].position; });
  label.width.set_binding([this] { return cells()[0].size; });

  chevron_holder.x.set_binding([this] { return cells()[1].position; });
  chevron_holder.width.set(kChevronSize);
  chevron_holder.height.set(kChipHeight);
  chevron.path.set(std::string(icons::kChevronDown));
  chevron.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  chevron.path_item.x.set(0);
  // Centres the glyph in the chip's height: (32 - 11) / 2 = 10.5.
  chevron.path_item.y.set(10.5F);
  chevron.path_item.width.set(kChevronSize);
  chevron.path_item.height.set(kChevronSize);
}

// The text's preferred width, capped at 220 but never below its minimum, plus 33 for the chevron,
// paddings and spacing (11 + 8 + 8 + 6). A text of 100 makes 133; one of 300 with a small minimum
// makes 253 and is elided.
ui::Length ToolbarChip::preferred_width() const {
  const ui::LayoutInfo text_width = globals_.text_layout(label, ui::Orientation::horizontal);
  return std::max(std::min(text_width.preferred, kMaxTextWidth), text_width.min) + kChevronCell +
         kChipRow.padding_along.begin + kChipRow.padding_along.end + kChipRow.spacing;
}

// Fixed, so the toolbar neither shrinks nor stretches a chip; its spring takes up the slack.
ui::LayoutInfo ToolbarChip::width_info() const {
  return ui::LayoutInfo::fixed(preferred_width());
}

// Uses the same 220 cap as preferred_width, so the two agree. At a width of 133, a text of 100
// sits at 8 and the chevron at 8 + 100 + 6 = 114, which leaves 8 after it.
std::vector<ui::CellGeometry> ToolbarChip::cells() const {
  ui::LayoutInfo text_width = globals_.text_layout(label, ui::Orientation::horizontal);
  text_width.max = kMaxTextWidth;
  const std::array cells{text_width, ui::LayoutInfo::fixed(kChevronCell)};
  return ui::solve_box_layout(kChipRow, cells, background.width.get());
}

void PanelRowItem::set_up() {
  background.border_radius.set(7);
  // A row is a list entry, not a link: the arrow stays.
  touch.mouse_cursor.set(ui::MouseCursor::default_cursor);
}

}  // namespace qv_background::generated_LauncherWindow
