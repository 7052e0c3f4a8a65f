/*
 * Builds a text button as a rounded face centred in a taller cell, with a caption centred on that
 * face. set_up stores the style, fixes the geometry once, and leaves bindings for what can change
 * later: caption size and position, hover and palette colours. The stored style then answers the
 * layout and accessibility queries, so set_up has to run before either answer is meaningful.
 */
#include "qv_background/launcher_window/text_button.hpp"

#include <algorithm>
#include <string>

namespace qv_background::generated_LauncherWindow {

namespace {

constexpr ui::Length kCellHeight = 36;
// The face is centred in the cell: 5 above, 26 of face and 5 below make 36. Change one of the
// three and the others must follow.
constexpr ui::Length kFaceTop = 5;
constexpr ui::Length kFaceHeight = 26;
constexpr ui::Length kRadius = 6;
constexpr ui::Length kCaptionSize = 12.5F;
constexpr int kProminentWeight = 600;

// A caption is as large as its text, never below what the text needs.
ui::Length natural(const ui::LayoutInfo& info) {
  return std::max(info.min, info.preferred);
}

}  // namespace

void TextButton::set_up(const TextButtonStyle& style, const GlobalsAccess& globals) {
  style_ = style;
  wire({face, touch, focus, ring_clip, focus_ring}, kRadius, globals);

  holder.y.set(0);
  holder.width.set(style.width);
  holder.height.set(kCellHeight);
  face.x.set(0);
  face.y.set(kFaceTop);
  face.width.set(style.width);
  face.height.set(kFaceHeight);
  face.border_radius.set(kRadius);

  caption.text.set(std::string(style.caption));
  caption.font_size.set(kCaptionSize);
  // The bindings capture this, so the button must stay at its address while they are in use.
  caption.width.set_binding([this, globals] {
    return natural(globals.text_layout(caption, ui::Orientation::horizontal));
  });
  // Height is measured for the width already chosen. Width is measured without a height, so the
  // two bindings do not depend on each other in a circle.
  caption.height.set_binding([this, globals] {
    return natural(globals.text_layout(caption, ui::Orientation::vertical, caption.width.get()));
  });
  // A face 100 wide with a caption 60 wide gives x = 20. A caption of 120 gives -10, so it
  // overhangs both sides equally.
  caption.x.set_binding([this] { return (face.width.get() - caption.width.get()) / 2; });
  caption.y.set_binding([this] { return (face.height.get() - caption.height.get()) / 2; });

  switch (style.face) {
    case TextButtonFace::quiet:
      face.background.set_binding([this, globals] {
        return touch.hovered.get() ? globals.color(PaletteColor::fill_faint) : ui::kTransparent;
      });
      caption.color.set_binding([globals] { return globals.color(PaletteColor::text_muted); });
      break;
    case TextButtonFace::prominent:
      face.background.set_binding([globals] { return globals.card_background(); });
      face.border_width.set(1);
      face.border_color.set_binding([globals] { return globals.color(PaletteColor::border); });
      caption.font_weight.set(kProminentWeight);
      caption.color.set_binding([globals] { return globals.color(PaletteColor::text); });
      break;
  }
}

ui::LayoutInfo TextButton::width_info() const {
  return ui::LayoutInfo::fixed(style_.width);
}

ui::AccessibleState TextButton::accessible_state() const {
  return {.role = ui::AccessibleRole::button,
          .label = std::string(style_.accessible_label),
          .enabled = ui::accessible_flag(true),
          .has_default_action = true};
}

}  // namespace qv_background::generated_LauncherWindow
