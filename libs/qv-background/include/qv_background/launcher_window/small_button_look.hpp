#pragma once
// How a small icon button inside a row or chip sits in its cell and draws:
// a square face `top` down in its cell, the hover overlay while the pointer
// is over it, its glyph `glyph_inset` in, never a Tab stop and never a ring.
// The panel's back and stepper buttons and the artifact delete button share
// it.
//
//   wire_small_button(*this, {.size = 18, .top = 4, .glyph_size = 11,
//                             .glyph_inset = 3.5F, .glyph_color = PaletteColor::text_faint});

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/theme.hpp"

namespace qv_background::generated_LauncherWindow {

struct SmallButtonLook {
  ui::Length size;
  ui::Length top;
  ui::Length glyph_size;
  ui::Length glyph_inset;
  PaletteColor glyph_color;
};

void wire_small_button(SmallIconButtonTree& button, const SmallButtonLook& look);

}  // namespace qv_background::generated_LauncherWindow
