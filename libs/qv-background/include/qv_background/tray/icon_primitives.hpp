#pragma once
// The shapes of the voice-state badge. Positions and radii are fractions of
// the canvas side S; each shape is anti-aliased by a one-pixel ramp and
// blended over what the canvas holds (Canvas::blend), except the bar, whose
// edges are hard.

#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray {

// A disc around `centre` of radius `radius` · S, at the colour's alpha.
void draw_dot(Canvas& canvas, Rgba8 colour, IconPoint centre, double radius);

// A circle outline centred at (0.72 · S, 0.72 · S) of radius `radius` · S and
// half width max(0.07 · S, 1) + 0.5 pixels, at `opacity` × the colour's alpha.
void draw_ring(Canvas& canvas, Rgba8 colour, double radius, double opacity);

// A segment from `from` · S to `to` · S, 1.25 pixels either side whatever S,
// at the colour's alpha. A segment of (next to) no length draws nothing.
void draw_diagonal(Canvas& canvas, Rgba8 colour, IconPoint from, IconPoint to);

// The level meter of audio capture: every pixel whose centre lies within one
// pixel of column x · S and between rows top · S and 0.83 · S (inclusive)
// takes cyan #22D3EE at source alpha 0.95 × 238 / 255.
void draw_vertical_bar(Canvas& canvas, double x, double top);

}  // namespace qv_background::tray
