/*
 * Draws the tray picture as RGBA pixels: thirteen dots in a diamond, plus a small badge that
 * depends on the audio state. render_tray_icon makes the whole picture, gathering dot coverage in
 * a scratch buffer, writing it to a Canvas and drawing the badge last. render_audio_overlay puts
 * just the badge on pixels that were drawn elsewhere. Both go through draw_badge, which looks the
 * state up in kBadges and visits its shapes in order.
 */
#include "qv_background/tray/tray_icon.hpp"

#include <algorithm>
#include <variant>

#include "pixel_box.hpp"
#include "qv_background/tray/icon_primitives.hpp"

namespace qv_background::tray {
namespace {

using audio::AudioEntryState;
using namespace qv_platform::ui::color_literals;

// Offsets are from the icon's centre, y growing downwards, in units of half the icon's size less
// one pixel. The second value is the dot's row, 0 at the top to 4 at the bottom.
constexpr ConstellationDot kConstellation[] = {
    {{0, -0.82}, 0},                                                                 //
    {{-0.406, -0.406}, 1}, {{0, -0.406}, 1}, {{0.406, -0.406}, 1},                   //
    {{-0.82, 0}, 2},       {{-0.406, 0}, 2}, {{0, 0}, 2},          {{0.406, 0}, 2},  //
    {{0.82, 0}, 2},                                                                  //
    {{-0.406, 0.406}, 3},  {{0, 0.406}, 3},  {{0.406, 0.406}, 3},                    //
    {{0, 0.82}, 4},
};

// The badge's shapes, drawn in table order.
struct Ring {
  Rgba8 colour;
  double radius;
  double opacity;
};
struct Dot {
  Rgba8 colour;
  IconPoint centre;
  double radius;
};
struct Stroke {
  Rgba8 colour;
  IconPoint from;
  IconPoint to;
};
// Has no colour of its own, unlike the other shapes; DrawShape passes on just these two numbers.
struct Bar {
  double x;
  double top;
};
using BadgeShape = std::variant<Ring, Dot, Stroke, Bar>;

constexpr Rgba8 kBlue = "#60A5FAEE"_rgba;
constexpr Rgba8 kCyan = "#22D3EEEE"_rgba;
constexpr Rgba8 kAmber = "#F5B842EE"_rgba;
constexpr Rgba8 kGreen = "#34D399EE"_rgba;
constexpr Rgba8 kRose = "#FB7185EE"_rgba;
constexpr Rgba8 kGrey = "#9CA3AF"_rgba;

constexpr BadgeShape kListening[] = {Ring{kBlue, 0.2, 0.55}};
constexpr BadgeShape kCapturing[] = {Ring{kCyan, 0.25, 0.7}, Bar{0.68, 0.48}, Bar{0.78, 0.42}};
constexpr BadgeShape kProcessing[] = {Ring{kAmber, 0.25, 0.75}, Dot{kAmber, {0.72, 0.72}, 0.07}};
constexpr BadgeShape kTransmitting[] = {Ring{kBlue, 0.24, 0.65},
                                        Stroke{kBlue, {0.56, 0.82}, {0.86, 0.52}}};
// The disc comes first so that the strokes land on top of it. The two strokes share the point
// (0.72, 0.81) and so join into one tick; move both ends together.
constexpr BadgeShape kSent[] = {Dot{kGreen, {0.74, 0.74}, 0.18},
                                Stroke{kGrey, {0.66, 0.74}, {0.72, 0.81}},
                                Stroke{kGrey, {0.72, 0.81}, {0.86, 0.62}}};
constexpr BadgeShape kCancelled[] = {Dot{kAmber, {0.74, 0.74}, 0.18},
                                     Stroke{kGrey, {0.64, 0.64}, {0.84, 0.84}},
                                     Stroke{kGrey, {0.84, 0.64}, {0.64, 0.84}}};
// Same cross as kCancelled; the disc's colour alone tells the two apart.
constexpr BadgeShape kFailed[] = {Dot{kRose, {0.74, 0.74}, 0.18},
                                  Stroke{kGrey, {0.64, 0.64}, {0.84, 0.84}},
                                  Stroke{kGrey, {0.84, 0.64}, {0.64, 0.84}}};

// The span views one of the constant arrays above and owns nothing.
struct Badge {
  AudioEntryState state;
  std::span<const BadgeShape> shapes;
};
// Idle is listed with no shapes, so drawing its badge leaves the canvas as it was.
constexpr Badge kBadges[] = {
    {AudioEntryState::Idle, {}},
    {AudioEntryState::Listening, kListening},
    {AudioEntryState::Capturing, kCapturing},
    {AudioEntryState::Processing, kProcessing},
    {AudioEntryState::Transmitting, kTransmitting},
    {AudioEntryState::Sent, kSent},
    {AudioEntryState::Cancelled, kCancelled},
    {AudioEntryState::Failed, kFailed},
};

// A state that is not in the table gets an empty span and so looks like Idle; a new state needs a
// row here to show anything.
std::span<const BadgeShape> badge_of(AudioEntryState state) {
  const auto* badge = std::ranges::find(kBadges, state, &Badge::state);
  return badge == std::end(kBadges) ? std::span<const BadgeShape>{} : badge->shapes;
}

// One overload for each alternative of BadgeShape: std::visit will not compile if a new shape is
// added without one.
struct DrawShape {
  Canvas& canvas;
  void operator()(const Ring& ring) const {
    draw_ring(canvas, ring.colour, ring.radius, ring.opacity);
  }
  void operator()(const Dot& dot) const { draw_dot(canvas, dot.colour, dot.centre, dot.radius); }
  void operator()(const Stroke& stroke) const {
    draw_diagonal(canvas, stroke.colour, stroke.from, stroke.to);
  }
  void operator()(const Bar& bar) const { draw_vertical_bar(canvas, bar.x, bar.top); }
};

void draw_badge(Canvas& canvas, AudioEntryState audio_state) {
  for (const BadgeShape& shape : badge_of(audio_state))
    std::visit(DrawShape{canvas}, shape);
}

}  // namespace

std::span<const ConstellationDot> constellation() {
  return kConstellation;
}

IconPixels render_tray_icon(std::uint32_t size, Rgba8 colour, AudioEntryState audio_state) {
  Canvas canvas(size);
  const double centre = size / 2.0;
  // One pixel is kept free on each side. At size 32 the centre is 16 and the unit 15, so the top
  // dot's middle is at y = 16 - 0.82 * 15 = 3.7.
  const double unit = centre - 1;
  // The extra half pixel lets the soft edge extend past the dot's nominal radius.
  const double reach = kDotRadiusPerUnit * unit + 0.5;
  // The dots are written, not blended: where two dots' ramps meet, the
  // stronger coverage wins.
  std::vector<double> coverage(std::size_t{size} * size, 0.0);
  for (const ConstellationDot& dot : kConstellation) {
    const IconPoint middle{centre + dot.offset.x * unit, centre + dot.offset.y * unit};
    // Visits just the pixels around this dot. The coverage index below has no bounds check of its
    // own, so the box has to stay within size rows and columns.
    const PixelBox box =
        pixels_near(middle.x - reach, middle.y - reach, middle.x + reach, middle.y + reach, size);
    for (std::uint32_t row = box.first_row; row < box.end_row; ++row) {
      for (std::uint32_t column = box.first_column; column < box.end_column; ++column) {
        double& best = coverage[std::size_t{row} * size + column];
        // Distance is measured from the pixel's centre, hence the 0.5; the argument turns negative
        // once that centre lies beyond reach.
        best = std::max(best, coverage_of(reach - distance({column + 0.5, row + 0.5}, middle)));
      }
    }
  }
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t column = 0; column < size; ++column) {
      const double covered = coverage[std::size_t{row} * size + column];
      // Pixels that no dot touches keep what the new canvas held.
      if (covered > 0) {
        // Coverage scales the alpha alone and leaves red, green and blue unscaled: half coverage
        // of a colour with alpha 200 is written with alpha 100.
        canvas.write(
            column, row,
            {colour.red, colour.green, colour.blue, round_to_channel(covered * colour.alpha)});
      }
    }
  }
  draw_badge(canvas, audio_state);
  return std::move(canvas).into_pixels();
}

// Draws in place: the buffer is moved into a canvas and back, with no copy made here. A length
// other than 4 * size * size returns early, without a badge and without an error.
void render_audio_overlay(std::vector<std::uint8_t>& pixels, std::uint32_t size,
                          AudioEntryState audio_state) {
  // Checked before the buffer moves, so that a refused one stays the caller's.
  if (pixels.size() != std::size_t{4} * size * size)
    return;
  // Dereferenced without a test of its own, which rests on the length check above.
  Canvas canvas = *Canvas::adopt(std::move(pixels), size);
  draw_badge(canvas, audio_state);
  // Until this line the caller's vector is in a moved-from state, so any new exit after the
  // adoption must also hand the bytes back.
  pixels = std::move(canvas).take_bytes();
}

}  // namespace qv_background::tray
