#include "qv_background/tray/activity_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "pixel_box.hpp"
#include "qv_background/tray/stroke_font.hpp"
#include "qv_background/tray/tray_icon.hpp"
#include "segment.hpp"

namespace qv_background::tray {
namespace {

using namespace qv_platform::ui::color_literals;

// Per state: its colour, and the brightness the pulse dims to (none: the
// state does not pulse).
struct StateLook {
  Rgba8 colour;
  std::optional<double> pulse_floor;
};
constexpr std::array<StateLook, kActivityStateCount> kStateLooks{{
    {"#F15A3A"_rgba, 0.65},          // just idle
    {"#F59E0B"_rgba, 0.85},          // idle a while
    {"#9CA3AF"_rgba, std::nullopt},  // long idle
    {"#EF4444"_rgba, 0.6},           // stalled
    {"#F97316"_rgba, 0.7},           // low load
    {"#EAB308"_rgba, 0.78},          // medium load
    {"#22C55E"_rgba, std::nullopt},  // on target
    {"#3B82F6"_rgba, 0.85},          // above target
}};

constexpr std::size_t kRateWindow = 8;
constexpr Rgba8 kWhite = "#FFFFFF"_rgba;
constexpr Rgba8 kBadgeFill = "#0F172A"_rgba;
constexpr int kTopTier = 4;

double pulse_of(ActivityState state, double phase) {
  const std::optional<double> floor = kStateLooks[index_of(state)].pulse_floor;
  if (!floor)
    return 1;
  return 1 - 0.5 * (1 - std::cos(2 * std::numbers::pi * phase)) * (1 - *floor);
}

// How bright a dot of `tier` is at load level `load`: the tiers light from
// the bottom (tier 4) up as load rises, with a short ramp between dim and lit.
double brightness_of(int tier, double load, double target) {
  if (target <= 0)
    return 1;
  const double excess = static_cast<double>(kTopTier - tier) / kTopTier - load;
  if (excess <= 0)
    return 1;
  if (excess < 0.25)
    return 1 - 2.8 * excess;
  return 0.3;
}

std::string badge_text(std::uint32_t active_agents) {
  return active_agents >= 10 ? "9+" : std::to_string(active_agents);
}

// The digits of a badge as pixel segments, and the height they were set in.
struct SetText {
  std::vector<Segment> segments;
  double glyph_height = 0;
};

// Lays `text` out around `centre` in the stroke font, its glyphs sized by the
// badge's `diameter`. Characters the font lacks take no room.
SetText set_text(const std::string& text, double diameter, IconPoint centre) {
  std::vector<std::span<const GlyphStroke>> glyphs;
  for (const char character : text) {
    if (std::span<const GlyphStroke> strokes = glyph_strokes(character); !strokes.empty())
      glyphs.push_back(strokes);
  }
  const double count = static_cast<double>(glyphs.size());
  const double height = diameter * (glyphs.size() == 1 ? 0.56 : 0.44);
  const double width = 0.62 * height;
  const double gap = 0.08 * height;
  const double left = centre.x - (width * count + gap * (count - 1)) / 2;
  const double top = centre.y - height / 2;

  SetText result{.segments = {}, .glyph_height = height};
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const double box_x = left + static_cast<double>(i) * (width + gap);
    const auto place = [&](IconPoint point) {
      return IconPoint{box_x + width * point.x / kGlyphBoxWidth, top + height * point.y};
    };
    for (const GlyphStroke& stroke : glyphs[i]) {
      for (std::size_t p = 1; p < stroke.size(); ++p)
        result.segments.push_back({place(stroke[p - 1]), place(stroke[p])});
    }
  }
  return result;
}

// White strokes: each pixel is covered by its distance to the nearest
// segment of the whole text, so strokes that meet or cross merge without
// doubling their alpha.
void draw_text(Canvas& canvas, const std::string& text, double diameter, IconPoint centre) {
  const SetText set = set_text(text, diameter, centre);
  if (set.segments.empty())
    return;
  const double half_width = std::max(0.17 * set.glyph_height, 0.9) * 0.5 + 0.5;
  double left = set.segments.front().from.x;
  double right = left;
  double top = set.segments.front().from.y;
  double bottom = top;
  for (const Segment& segment : set.segments) {
    left = std::min({left, segment.from.x, segment.to.x});
    right = std::max({right, segment.from.x, segment.to.x});
    top = std::min({top, segment.from.y, segment.to.y});
    bottom = std::max({bottom, segment.from.y, segment.to.y});
  }
  paint(canvas, kWhite,
        pixels_near(left - half_width, top - half_width, right + half_width, bottom + half_width,
                    canvas.size()),
        [&](IconPoint pixel) {
          // The root of the least square is the least distance: one root
          // per pixel instead of one per segment.
          double nearest = squared_distance_to(set.segments.front(), pixel);
          for (const Segment& segment : set.segments)
            nearest = std::min(nearest, squared_distance_to(segment, pixel));
          return coverage_of(half_width - std::sqrt(nearest));
        });
}

}  // namespace

double load_level(const ActivitySnapshot& snapshot) {
  if (!(snapshot.target_tokens_per_sec > 0) || snapshot.active_agents == 0)
    return 0;
  const std::vector<double>& history = snapshot.rate_history;
  double rate = snapshot.tokens_per_sec;
  if (history.size() >= 2) {
    const std::size_t window = std::min(history.size(), kRateWindow);
    rate =
        std::accumulate(history.end() - static_cast<std::ptrdiff_t>(window), history.end(), 0.0) /
        static_cast<double>(window);
  }
  return std::clamp(rate / snapshot.target_tokens_per_sec, 0.0, 1.0);
}

IconPixels render_activity_icon(const ActivitySnapshot& snapshot, ActivityState state,
                                const IconStyle& style) {
  const std::uint32_t size = style.size;
  Canvas canvas(size);
  const double margin = size / 22.0;
  const double centre = size / 2.0;
  const double unit = centre - margin;
  const double dot_radius = kDotRadiusPerUnit * unit;

  const Rgba8 colour = style.monochrome ? style.ink : kStateLooks[index_of(state)].colour;
  const double pulse = pulse_of(state, style.phase);
  const double load = load_level(snapshot);
  for (const ConstellationDot& dot : constellation()) {
    const double brightness = brightness_of(dot.tier, load, snapshot.target_tokens_per_sec);
    canvas.fill_circle(colour, {centre + dot.offset.x * unit, centre + dot.offset.y * unit},
                       dot_radius, pulse * brightness);
  }

  if (snapshot.active_agents > 0) {
    const double diameter = std::round(0.6 * size);
    const double badge_radius = diameter / 2;
    const double badge_centre = size - badge_radius - margin / 2;
    const IconPoint middle{badge_centre, badge_centre};
    canvas.fill_circle(kWhite, middle, badge_radius, 1);
    canvas.fill_circle(kBadgeFill, middle, badge_radius - margin, 1);
    draw_text(canvas, badge_text(snapshot.active_agents), diameter, middle);
  }
  return std::move(canvas).into_pixels();
}

}  // namespace qv_background::tray
