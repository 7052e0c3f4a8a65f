// The status-bar icons, pixel by pixel: the blending rule, the shapes'
// coverage at hand-computed pixels, the two pictures and the badge digits.
// Expected values are worked out from the shapes' formulas in the comments.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qv_background/tray/activity_icon.hpp"
#include "qv_background/tray/icon_canvas.hpp"
#include "qv_background/tray/icon_primitives.hpp"
#include "qv_background/tray/tray_icon.hpp"

namespace qv_background::tray {
namespace {

using audio::AudioEntryState;

constexpr Rgba8 kClear{0, 0, 0, 0};

Rgba8 pixel_of(const IconPixels& icon, std::uint32_t column, std::uint32_t row) {
  const std::size_t at = (std::size_t{row} * icon.width + column) * 4;
  return {icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
}

// ---- rounding and blending -------------------------------------------------

TEST(RoundToChannel, RoundsHalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(round_to_channel(76.5), 77);
  EXPECT_EQ(round_to_channel(76.4999), 76);
  EXPECT_EQ(round_to_channel(-3), 0);
  EXPECT_EQ(round_to_channel(300), 255);
  EXPECT_EQ(round_to_channel(std::numeric_limits<double>::quiet_NaN()), 0);
}

struct BlendCase {
  const char* what;
  Rgba8 destination;
  Rgba8 source;
  double alpha;
  Rgba8 expected;
};

// o = a + (1 − a)·d; c = round((c_s/255·a + (1 − a)·d·c_d/255) / o · 255).
const BlendCase kBlendCases[] = {
    // d = 0: the source colour at alpha round(0.6 · 255) = 153.
    {"onto transparent", kClear, {10, 20, 30, 255}, 0.6, {10, 20, 30, 153}},
    // d = 100/255, o = 0.6353: red 0.4/o·255 = 160.56, blue 0.6·d/o·255 = 94.44, alpha 162.
    {"onto half-covered blue", {0, 0, 255, 100}, {255, 0, 0, 255}, 0.4, {161, 0, 94, 162}},
    // d = 1: red 0.2·40 + 0.8·200 = 168, green 0.2·255 + 0.8·10 = 59.
    {"onto opaque", {200, 10, 0, 255}, {40, 255, 0, 255}, 0.2, {168, 59, 0, 255}},
    {"alpha above 1 is 1", {200, 10, 0, 128}, {40, 255, 7, 255}, 1.5, {40, 255, 7, 255}},
    {"source alpha byte is not used", kClear, {10, 20, 30, 0}, 1, {10, 20, 30, 255}},
    {"alpha 0 leaves the pixel", {1, 2, 3, 4}, {255, 255, 255, 255}, 0, {1, 2, 3, 4}},
    {"negative alpha leaves the pixel", {1, 2, 3, 4}, {255, 255, 255, 255}, -0.5, {1, 2, 3, 4}},
    {"NaN leaves the pixel",
     {1, 2, 3, 4},
     {255, 255, 255, 255},
     std::numeric_limits<double>::quiet_NaN(),
     {1, 2, 3, 4}},
};

TEST(CanvasBlend, FollowsTheStraightAlphaRule) {
  for (const BlendCase& c : kBlendCases) {
    Canvas canvas(1);
    canvas.write(0, 0, c.destination);
    canvas.blend(0, 0, c.source, c.alpha);
    EXPECT_EQ(canvas.pixel(0, 0), c.expected) << c.what;
  }
}

TEST(CanvasAdopt, RefusesABufferOfTheWrongLength) {
  EXPECT_FALSE(Canvas::adopt(std::vector<std::uint8_t>(15), 2).has_value());
  EXPECT_TRUE(Canvas::adopt(std::vector<std::uint8_t>(16), 2).has_value());
}

// ---- primitives ------------------------------------------------------------

struct PixelExpectation {
  std::uint32_t column;
  std::uint32_t row;
  Rgba8 colour;
};

void expect_pixels(const Canvas& canvas, std::initializer_list<PixelExpectation> expected,
                   const char* what) {
  for (const PixelExpectation& pixel : expected) {
    EXPECT_EQ(canvas.pixel(pixel.column, pixel.row), pixel.colour)
        << what << " at column " << pixel.column << ", row " << pixel.row;
  }
}

TEST(FillCircle, CoversByDistanceFromTheCentre) {
  Canvas canvas(8);
  // Radius 2 around (4, 4) at opacity 0.5: edge 2.5 − distance. The centre
  // of pixel (4, 4) lies 0.707 away (full cover, alpha 127.5 → 128); of
  // (5, 5) 2.121 away (edge 0.379, alpha 48.3); of (6, 4) and (4, 6) 2.55
  // away (edge −0.05: untouched).
  canvas.fill_circle({200, 100, 50, 255}, {4, 4}, 2, 0.5);
  expect_pixels(canvas,
                {{4, 4, {200, 100, 50, 128}},
                 {5, 5, {200, 100, 50, 48}},
                 {6, 4, kClear},
                 {4, 6, kClear},
                 {0, 0, kClear}},
                "disc");
}

TEST(DrawRing, CoversAroundItsRadius) {
  // S = 44, radius 0.25 · 44 = 11 around (31.68, 31.68), half width
  // 0.07 · 44 + 0.5 = 3.58, opacity 0.7 × 238/255.
  Canvas canvas(44);
  draw_ring(canvas, {0x22, 0xD3, 0xEE, 238}, 0.25, 0.7);
  const Rgba8 full{0x22, 0xD3, 0xEE, 167};  // 0.7 · 238 = 166.6
  expect_pixels(canvas,
                {
                    // (31.5, 20.5) lies 11.18 away: on the ring.
                    {31, 20, full},
                    // (17.5, 31.5) lies 14.18 away: edge 0.399, alpha 66.45.
                    {17, 31, {0x22, 0xD3, 0xEE, 66}},
                    // (23.5, 31.5) lies 8.18 away: edge 0.762, alpha 126.95.
                    {23, 31, {0x22, 0xD3, 0xEE, 127}},
                    // The centre and the corner stay clear.
                    {31, 31, kClear},
                    {0, 0, kClear},
                },
                "ring");
}

TEST(DrawDiagonal, CoversWithinAPixelAndAQuarterOfTheSegment) {
  // (0.56, 0.82)–(0.86, 0.52) at S = 44 runs from (24.64, 36.08) to
  // (37.84, 22.88); along row 30 the pixel centres lie 1.216, 0.509, 0.198
  // and 0.905 pixels from it.
  Canvas canvas(44);
  draw_diagonal(canvas, {0x60, 0xA5, 0xFA, 238}, {0.56, 0.82}, {0.86, 0.52});
  expect_pixels(canvas,
                {{27, 30, kClear},
                 {28, 30, {0x60, 0xA5, 0xFA, 8}},
                 {29, 30, {0x60, 0xA5, 0xFA, 176}},
                 {30, 30, {0x60, 0xA5, 0xFA, 238}},
                 {31, 30, {0x60, 0xA5, 0xFA, 82}},
                 {32, 30, kClear}},
                "diagonal");
}

TEST(DrawDiagonal, OfNoLengthDrawsNothing) {
  Canvas canvas(44);
  draw_diagonal(canvas, {255, 255, 255, 255}, {0.5, 0.5}, {0.5, 0.5});
  EXPECT_EQ(std::move(canvas).take_bytes(), std::vector<std::uint8_t>(44 * 44 * 4, 0));
}

TEST(DrawVerticalBar, HasHardEdges) {
  // x 0.68 → 29.92: columns 29 and 30 (centres within 1); top 0.48 → 21.12
  // to 0.83 → 36.52: rows 21 to 36. Alpha 0.95 · 238 = 226.1.
  Canvas canvas(44);
  draw_vertical_bar(canvas, 0.68, 0.48);
  const Rgba8 bar{0x22, 0xD3, 0xEE, 226};
  expect_pixels(canvas,
                {{29, 21, bar},
                 {30, 36, bar},
                 {29, 20, kClear},
                 {30, 37, kClear},
                 {28, 25, kClear},
                 {31, 25, kClear}},
                "bar");
}

// ---- the static icon -------------------------------------------------------

TEST(RenderTrayIcon, SizeZeroIsEmpty) {
  const IconPixels icon = render_tray_icon(0, {0, 0, 0, 255}, AudioEntryState::Failed);
  EXPECT_EQ(icon.width, 0u);
  EXPECT_EQ(icon.height, 0u);
  EXPECT_TRUE(icon.rgba.empty());
}

TEST(RenderTrayIcon, IdleIsTheThirteenDotsAlone) {
  const Rgba8 colour{12, 34, 56, 255};
  const IconPixels icon = render_tray_icon(44, colour, AudioEntryState::Idle);
  ASSERT_EQ(icon.width, 44u);
  ASSERT_EQ(icon.height, 44u);
  ASSERT_EQ(icon.rgba.size(), 44u * 44 * 4);
  // Centre 22, unit 21, dot reach q = 0.18007662835249041 · 21 + 0.5 = 4.2816.
  const double reach = 0.18007662835249041 * 21 + 0.5;
  std::vector<std::pair<double, double>> centres;
  for (const ConstellationDot& dot : constellation())
    centres.emplace_back(22 + dot.offset.x * 21, 22 + dot.offset.y * 21);
  ASSERT_EQ(centres.size(), 13u);
  for (std::uint32_t row = 0; row < 44; ++row) {
    for (std::uint32_t column = 0; column < 44; ++column) {
      double nearest = 1e9;
      for (const auto& [x, y] : centres)
        nearest = std::min(nearest, std::hypot(column + 0.5 - x, row + 0.5 - y));
      const Rgba8 pixel = pixel_of(icon, column, row);
      if (nearest >= reach) {
        EXPECT_EQ(pixel, kClear) << column << ", " << row;
      } else {
        EXPECT_EQ(pixel.red, colour.red);
        EXPECT_EQ(pixel.alpha, round_to_channel(std::min(reach - nearest, 1.0) * 255))
            << column << ", " << row;
      }
    }
  }
  // The pixel under each dot's centre is opaque.
  for (const auto& [x, y] : centres) {
    EXPECT_EQ(pixel_of(icon, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)).alpha,
              255);
  }
  // Pixel (25, 22) lies 3.536 from the centre dot: coverage 0.746, alpha 190.
  EXPECT_EQ(pixel_of(icon, 25, 22), (Rgba8{12, 34, 56, 190}));
}

TEST(RenderTrayIcon, ScalesTheDotsAlphaByTheColours) {
  const IconPixels icon = render_tray_icon(44, {12, 34, 56, 100}, AudioEntryState::Idle);
  EXPECT_EQ(pixel_of(icon, 22, 22), (Rgba8{12, 34, 56, 100}));
  // Coverage 0.746 · 100 = 74.6.
  EXPECT_EQ(pixel_of(icon, 25, 22), (Rgba8{12, 34, 56, 75}));
}

TEST(RenderTrayIcon, AddsTheBadgeOfTheVoiceState) {
  const IconPixels idle = render_tray_icon(44, {0, 0, 0, 255}, AudioEntryState::Idle);
  for (const AudioEntryState state :
       {AudioEntryState::Listening, AudioEntryState::Capturing, AudioEntryState::Processing,
        AudioEntryState::Transmitting, AudioEntryState::Sent, AudioEntryState::Cancelled,
        AudioEntryState::Failed}) {
    IconPixels overlaid = idle;
    render_audio_overlay(overlaid.rgba, 44, state);
    EXPECT_EQ(render_tray_icon(44, {0, 0, 0, 255}, state), overlaid) << state_text(state);
    EXPECT_NE(overlaid, idle) << state_text(state);
  }
  // Failed: the rose dot at (0.74, 0.74) · 44 = 32.56 with the grey cross
  // over its centre.
  const IconPixels failed = render_tray_icon(44, {0, 0, 0, 255}, AudioEntryState::Failed);
  EXPECT_EQ(pixel_of(failed, 32, 32), (Rgba8{0x9C, 0xA3, 0xAF, 255}));
}

TEST(RenderAudioOverlay, LeavesABufferOfAnotherSizeAlone) {
  std::vector<std::uint8_t> pixels(43 * 44 * 4, 7);
  render_audio_overlay(pixels, 44, AudioEntryState::Failed);
  EXPECT_EQ(pixels, std::vector<std::uint8_t>(43 * 44 * 4, 7));
}

// ---- the activity icon -----------------------------------------------------

ActivitySnapshot running(std::uint32_t agents, double rate, double target) {
  return {.tokens_per_sec = rate, .target_tokens_per_sec = target, .active_agents = agents};
}

// The activity dots at S = 44: centre 22, unit R = 20, radius 3.6015.
Rgba8 dot_pixel(const IconPixels& icon, double dx, double dy) {
  return pixel_of(icon, static_cast<std::uint32_t>(22 + dx * 20),
                  static_cast<std::uint32_t>(22 + dy * 20));
}

TEST(RenderActivityIcon, SizeZeroIsEmpty) {
  const IconPixels icon =
      render_activity_icon(running(12, 500, 1000), ActivityState::LowLoad, {.size = 0});
  EXPECT_EQ(icon.width, 0u);
  EXPECT_TRUE(icon.rgba.empty());
}

TEST(RenderActivityIcon, HalfLoadLightsTheLowerThreeTiers) {
  // Two samples average 500 against 1000: level 0.5. Tier 0 (e = 0.5) and
  // tier 1 (e = 0.25) are at 0.3 (alpha 76.5 → 77); tier 2 and lower at 1.
  ActivitySnapshot snapshot = running(1, 900, 1000);
  snapshot.rate_history = {400, 600};
  const IconPixels icon = render_activity_icon(snapshot, ActivityState::OnTarget, {.size = 44});
  const Rgba8 green{0x22, 0xC5, 0x5E, 255};
  EXPECT_EQ(dot_pixel(icon, 0, -0.82), (Rgba8{0x22, 0xC5, 0x5E, 77}));
  EXPECT_EQ(dot_pixel(icon, -0.406, -0.406), (Rgba8{0x22, 0xC5, 0x5E, 77}));
  EXPECT_EQ(dot_pixel(icon, -0.82, 0), green);
  EXPECT_EQ(dot_pixel(icon, -0.406, 0.406), green);
}

TEST(RenderActivityIcon, WithoutATargetEveryDotIsBrightTimesThePulse) {
  // State 0 at phase 0.5 dims to its floor 0.65: alpha 165.75 → 166.
  const IconPixels icon =
      render_activity_icon(running(0, 0, 0), ActivityState::JustIdle, {.phase = 0.5, .size = 44});
  for (const ConstellationDot& dot : constellation())
    EXPECT_EQ(dot_pixel(icon, dot.offset.x, dot.offset.y), (Rgba8{0xF1, 0x5A, 0x3A, 166}));
}

TEST(RenderActivityIcon, MonochromeUsesTheInk) {
  const IconPixels icon =
      render_activity_icon(running(0, 0, 0), ActivityState::LongIdle,
                           {.size = 44, .monochrome = true, .ink = {255, 255, 255, 255}});
  EXPECT_EQ(dot_pixel(icon, 0, 0), (Rgba8{255, 255, 255, 255}));
}

struct LoadCase {
  const char* what;
  ActivitySnapshot snapshot;
  double expected;
};

TEST(LoadLevel, MeasuresTheRecentRateAgainstTheTarget) {
  auto with_history = [](ActivitySnapshot snapshot, std::vector<double> history) {
    snapshot.rate_history = std::move(history);
    return snapshot;
  };
  const LoadCase cases[] = {
      {"no target", running(2, 500, 0), 0},
      {"no agents", running(0, 500, 1000), 0},
      {"current rate with one sample", with_history(running(2, 250, 1000), {900}), 0.25},
      {"mean of the last eight",
       with_history(running(2, 0, 1000), {9000, 9000, 100, 100, 100, 100, 100, 100, 100, 900}),
       0.2},
      {"clamped to 1", running(2, 5000, 1000), 1},
  };
  for (const LoadCase& c : cases)
    EXPECT_DOUBLE_EQ(load_level(c.snapshot), c.expected) << c.what;
}

// The rows and columns of pixels the badge's white strokes touch, read inside
// the badge's dark disc where nothing else is drawn.
struct Extent {
  std::uint32_t first_column = 44, last_column = 0, first_row = 44, last_row = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

Extent stroke_extent(const IconPixels& icon) {
  // Badge: D = round(26.4) = 26, k = 13, m = 2, centre B = 44 − 13 − 1 = 30;
  // the dark disc of radius 11 is solid within 10 of it.
  Extent extent;
  for (std::uint32_t row = 0; row < 44; ++row) {
    for (std::uint32_t column = 0; column < 44; ++column) {
      if (std::hypot(column + 0.5 - 30, row + 0.5 - 30) >= 10)
        continue;
      if (pixel_of(icon, column, row) == Rgba8{0x0F, 0x17, 0x2A, 255})
        continue;
      extent.first_column = std::min(extent.first_column, column);
      extent.last_column = std::max(extent.last_column, column);
      extent.first_row = std::min(extent.first_row, row);
      extent.last_row = std::max(extent.last_row, row);
    }
  }
  return extent;
}

TEST(RenderActivityIcon, OneDigitIsSetAtFiftySixHundredthsOfTheBadge) {
  // "1" at F = 0.56 · 26 = 14.56, W = 9.027, box from (25.486, 22.72);
  // half width h = 0.17 · 14.56 · 0.5 + 0.5 = 1.738. Its strokes reach from
  // y 23.30 to 36.70 and x 27.29 to 30.60: pixel centres within h of them
  // are rows 22 to 37 and columns 26 to 31.
  const IconPixels icon =
      render_activity_icon(running(1, 500, 1000), ActivityState::MediumLoad, {.size = 44});
  EXPECT_EQ(stroke_extent(icon), (Extent{26, 31, 22, 37}));
  // The stem of the "1" at x 30.60 is solid white on row 30.
  EXPECT_EQ(pixel_of(icon, 30, 30), (Rgba8{255, 255, 255, 255}));
}

TEST(RenderActivityIcon, TenAgentsShowNinePlusAtFortyFourHundredths) {
  // "9+" at F = 0.44 · 26 = 11.44, W = 7.093, gap 0.915, first box at
  // (22.45, 24.28), h = 1.472. The 9 reaches from y 24.74 (its bowl) to
  // 35.26 (its tail) and from x 22.80; the "+" ends at x 37.31: rows 23 to
  // 36, columns 21 to 38.
  for (const std::uint32_t agents : {10u, 99u}) {
    const IconPixels icon =
        render_activity_icon(running(agents, 500, 1000), ActivityState::MediumLoad, {.size = 44});
    EXPECT_EQ(stroke_extent(icon), (Extent{21, 38, 23, 36})) << agents;
  }
}

TEST(RenderActivityIcon, DrawsTheBadgeRingInWhite) {
  // The white disc of radius 13 shows as a ring of width m = 2 around the
  // dark one of radius 11: (30.5, 41.5) lies 11.51 from B, (30.5, 39.5) 9.51.
  const IconPixels icon =
      render_activity_icon(running(3, 500, 1000), ActivityState::MediumLoad, {.size = 44});
  EXPECT_EQ(pixel_of(icon, 30, 41), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(pixel_of(icon, 30, 39), (Rgba8{0x0F, 0x17, 0x2A, 255}));
}

TEST(RenderActivityIcon, GivesTheSameBytesTwice) {
  ActivitySnapshot snapshot = running(7, 730, 1000);
  snapshot.rate_history = {700, 710, 720, 730};
  const IconStyle style{.phase = 0.37, .size = 44};
  EXPECT_EQ(render_activity_icon(snapshot, ActivityState::MediumLoad, style),
            render_activity_icon(snapshot, ActivityState::MediumLoad, style));
  EXPECT_EQ(render_tray_icon(44, {0, 0, 0, 255}, AudioEntryState::Transmitting),
            render_tray_icon(44, {0, 0, 0, 255}, AudioEntryState::Transmitting));
}

}  // namespace
}  // namespace qv_background::tray
