#pragma once
// The static status-bar icon, shown while no activity is known: a
// "constellation" of 13 anti-aliased dots in one colour, with a badge in its
// lower right corner for the voice-input state.

#include <cstdint>
#include <span>
#include <vector>

#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray {

// The 13 dot offsets of the constellation, as fractions of the radius from
// the centre, top to bottom: one dot, three, five, three, one.
struct ConstellationDot {
  IconPoint offset;
  // 0 for the top dot down to 4 for the bottom one; load lights the
  // activity icon from the bottom tier up.
  int tier = 0;
};
[[nodiscard]] std::span<const ConstellationDot> constellation();
// A dot's radius per unit of the constellation's radius.
inline constexpr double kDotRadiusPerUnit = 0.18007662835249041;

// The constellation in `colour` on a transparent square of side `size`,
// dots written (not blended) at coverage × the colour's alpha, then the
// badge for `audio_state`. A size of 0 gives an empty icon.
[[nodiscard]] IconPixels render_tray_icon(std::uint32_t size, Rgba8 colour,
                                          audio::AudioEntryState audio_state);

// Draws the badge for `audio_state` over `pixels`, a square of side `size`;
// leaves a buffer of any other length as it is.
void render_audio_overlay(std::vector<std::uint8_t>& pixels, std::uint32_t size,
                          audio::AudioEntryState audio_state);

}  // namespace qv_background::tray
