#pragma once
// The stroke font of the status-bar badge: "+" and the digits "0" to "9",
// each a few polylines in a glyph box 0.6 wide and 1 high (y downwards).

#include <span>
#include <vector>

#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray {

// Consecutive points are joined by straight segments.
using GlyphStroke = std::vector<IconPoint>;

inline constexpr double kGlyphBoxWidth = 0.6;

// The strokes of `character`'s glyph, in glyph-box units; empty for a
// character the font lacks. An ellipse of the font is its closed stroke of
// 25 points, every 15 degrees from 0 to 360.
[[nodiscard]] std::span<const GlyphStroke> glyph_strokes(char character);

}  // namespace qv_background::tray
