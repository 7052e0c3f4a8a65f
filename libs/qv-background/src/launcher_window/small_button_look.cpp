/*
 * Lays out and colours a small icon-only button from a SmallButtonLook: a square face, with the
 * touch, focus and ring items fitted to it and the glyph inset by the given amount. Bindings keep
 * the colours in step with hovering and the palette.
 */
#include "qv_background/launcher_window/small_button_look.hpp"

#include "cell_placement.hpp"
#include "qv_background/launcher_window/globals_access.hpp"

namespace qv_background::generated_LauncherWindow {

void wire_small_button(SmallIconButtonTree& button, const SmallButtonLook& look) {
  const GlobalsAccess globals = GlobalsAccess::through(button.root());
  button.face.x.set(0);
  button.face.y.set(look.top);
  button.face.width.set(look.size);
  button.face.height.set(look.size);
  // The closure holds a reference to the button, so the button must stay at its address while the
  // face is in use.
  button.face.background.set_binding([&button, globals] {
    return button.touch.hovered.get() ? globals.color(PaletteColor::fill_faint) : ui::kTransparent;
  });
  fill(button.touch, button.face);
  fill(button.focus, button.face);
  // The ring never shows: these buttons never take the focus.
  button.ring_clip.width.set(0);
  button.ring_clip.height.set(0);
  button.ring_clip.clip.set(true);
  fill(button.focus_ring, button.face);
  // The colour is copied, so look need not outlive the call.
  button.icon.color.set_binding(
      [globals, color = look.glyph_color] { return globals.color(color); });
  button.icon.path_item.x.set(look.glyph_inset);
  button.icon.path_item.y.set(look.glyph_inset);
  button.icon.path_item.width.set(look.glyph_size);
  button.icon.path_item.height.set(look.glyph_size);
}

}  // namespace qv_background::generated_LauncherWindow
