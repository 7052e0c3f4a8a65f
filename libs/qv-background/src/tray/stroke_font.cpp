/*
 * Supplies the digits and the plus sign as strokes, each a list of points for a pen to join. The
 * constant tables describe a glyph by polylines and ellipses; on first use these are all expanded
 * to point lists, which then stay for the life of the process. Lookups return views into that one
 * expansion, so callers need not copy or free anything.
 */
#include "qv_background/tray/stroke_font.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <variant>

namespace qv_background::tray {
namespace {

// Centre and radii are in glyph box units, with y growing downwards and the box one unit high.
// points_of turns it into a closed outline.
struct Ellipse {
  IconPoint centre;
  double radius_x = 0;
  double radius_y = 0;
};
using Polyline = std::span<const IconPoint>;
using StrokeShape = std::variant<Polyline, Ellipse>;

// Owns nothing: the span refers to one of the constant stroke arrays, which must have static
// storage.
struct GlyphShape {
  char character;
  std::span<const StrokeShape> strokes;
};

// Digit outlines that are arcs are given as their sampled points.
constexpr IconPoint kPlusVertical[] = {{0.3, 0.22}, {0.3, 0.78}};
// Both arms are 0.56 long and cross at their middles, (0.3, 0.5).
constexpr IconPoint kPlusHorizontal[] = {{0.02, 0.5}, {0.58, 0.5}};
constexpr IconPoint kOne[] = {{0.12, 0.22}, {0.34, 0.04}, {0.34, 0.96}};
// All but the last two points are the sampled arc; those two add the slant to the bottom left and
// the base line.
constexpr IconPoint kTwo[] = {
    {0.0585, 0.2253}, {0.082, 0.1677},  {0.1189, 0.1177}, {0.167, 0.0783},  {0.2233, 0.052},
    {0.2844, 0.0405}, {0.3465, 0.0444}, {0.4057, 0.0634}, {0.4583, 0.0965}, {0.5011, 0.1415},
    {0.5316, 0.1958}, {0.5477, 0.2558}, {0.5484, 0.318},  {0.5338, 0.3784}, {0.5048, 0.4334},
    {0.05, 0.96},     {0.57, 0.96}};
constexpr IconPoint kThreeUpper[] = {
    {0.0739, 0.1913}, {0.1009, 0.139},  {0.1404, 0.0953}, {0.1896, 0.0631}, {0.2454, 0.0444},
    {0.3042, 0.0404}, {0.362, 0.0516},  {0.4151, 0.077},  {0.46, 0.1151},   {0.4937, 0.1633},
    {0.5142, 0.2185}, {0.5199, 0.2771}, {0.5106, 0.3352}, {0.4868, 0.3891}, {0.4501, 0.4351},
    {0.4029, 0.4704}, {0.3484, 0.4925}, {0.29, 0.5}};
// Starts at y 0.49, just above the 0.5 where kThreeUpper ends, so the two bowls overlap at the
// waist and leave no gap.
constexpr IconPoint kThreeLower[] = {
    {0.29, 0.49},     {0.356, 0.4979},  {0.4177, 0.5209}, {0.471, 0.5577},  {0.5125, 0.6058},
    {0.5393, 0.662},  {0.5499, 0.7226}, {0.5434, 0.7837}, {0.5203, 0.8414}, {0.4821, 0.8917},
    {0.4314, 0.9314}, {0.3714, 0.9579}, {0.306, 0.9695},  {0.2396, 0.9654}, {0.1765, 0.9459},
    {0.1208, 0.9123}, {0.0763, 0.8666}, {0.0457, 0.8121}};
// One stroke without lifting the pen: up the stem, down the slant to the left, then right across
// the stem at y 0.68.
constexpr IconPoint kFour[] = {{0.44, 0.96}, {0.44, 0.04}, {0.03, 0.68}, {0.59, 0.68}};
constexpr IconPoint kFiveTop[] = {{0.54, 0.04}, {0.11, 0.04}, {0.07, 0.47}};
constexpr IconPoint kFiveBowl[] = {
    {0.1008, 0.5164}, {0.1509, 0.4688}, {0.2111, 0.4363}, {0.2773, 0.421},  {0.3451, 0.4241},
    {0.4099, 0.4453}, {0.4671, 0.4832}, {0.513, 0.5351},  {0.5443, 0.5977}, {0.559, 0.6665},
    {0.5561, 0.7369}, {0.5356, 0.8041}, {0.4992, 0.8636}, {0.4491, 0.9112}, {0.3889, 0.9437},
    {0.3227, 0.959},  {0.2549, 0.9559}, {0.1901, 0.9347}, {0.1329, 0.8968}, {0.087, 0.8449}};
constexpr IconPoint kSixStem[] = {{0.05, 0.7}, {0.08, 0.42}, {0.2, 0.17}, {0.44, 0.04}};
constexpr IconPoint kSeven[] = {{0.03, 0.04}, {0.57, 0.04}, {0.2, 0.96}};
constexpr IconPoint kNineTail[] = {{0.55, 0.3}, {0.52, 0.58}, {0.4, 0.83}, {0.16, 0.96}};

constexpr StrokeShape kPlusStrokes[] = {Polyline(kPlusVertical), Polyline(kPlusHorizontal)};
constexpr StrokeShape kZeroStrokes[] = {Ellipse{{0.3, 0.5}, 0.25, 0.46}};
constexpr StrokeShape kOneStrokes[] = {Polyline(kOne)};
constexpr StrokeShape kTwoStrokes[] = {Polyline(kTwo)};
constexpr StrokeShape kThreeStrokes[] = {Polyline(kThreeUpper), Polyline(kThreeLower)};
constexpr StrokeShape kFourStrokes[] = {Polyline(kFour)};
constexpr StrokeShape kFiveStrokes[] = {Polyline(kFiveTop), Polyline(kFiveBowl)};
// The stem starts on the bowl's leftmost point, 0.31 - 0.26 = 0.05 at y 0.7, so moving either one
// means moving the other.
constexpr StrokeShape kSixStrokes[] = {Ellipse{{0.31, 0.7}, 0.26, 0.26}, Polyline(kSixStem)};
constexpr StrokeShape kSevenStrokes[] = {Polyline(kSeven)};
// The loops touch at y 0.5: 0.27 + 0.23 from above and 0.73 - 0.23 from below.
constexpr StrokeShape kEightStrokes[] = {Ellipse{{0.3, 0.27}, 0.21, 0.23},
                                         Ellipse{{0.3, 0.73}, 0.26, 0.23}};
// The tail leaves the bowl at its rightmost point, 0.29 + 0.26 = 0.55 at y 0.3.
constexpr StrokeShape kNineStrokes[] = {Ellipse{{0.29, 0.3}, 0.26, 0.26}, Polyline(kNineTail)};

// A glyph's position here is also its index in the expanded font.
constexpr GlyphShape kFont[] = {
    {'+', kPlusStrokes},  {'0', kZeroStrokes},  {'1', kOneStrokes},  {'2', kTwoStrokes},
    {'3', kThreeStrokes}, {'4', kFourStrokes},  {'5', kFiveStrokes}, {'6', kSixStrokes},
    {'7', kSevenStrokes}, {'8', kEightStrokes}, {'9', kNineStrokes},
};
constexpr std::size_t kGlyphCount = std::size(kFont);

constexpr int kEllipseStepDegrees = 15;
// 360 / 15 + 1 = 25 points: the last falls on the first again and closes the outline. The step has
// to divide 360 evenly for that.
constexpr int kEllipsePoints = 360 / kEllipseStepDegrees + 1;

GlyphStroke points_of(const Polyline& polyline) {
  return {polyline.begin(), polyline.end()};
}

GlyphStroke points_of(const Ellipse& ellipse) {
  GlyphStroke points;
  points.reserve(kEllipsePoints);
  for (int step = 0; step < kEllipsePoints; ++step) {
    const double theta = step * kEllipseStepDegrees * std::numbers::pi / 180.0;
    points.push_back({ellipse.centre.x + ellipse.radius_x * std::cos(theta),
                      ellipse.centre.y + ellipse.radius_y * std::sin(theta)});
  }
  return points;
}

using ExpandedFont = std::array<std::vector<GlyphStroke>, kGlyphCount>;

// The ellipses are sampled once, on first use; the result never changes.
const ExpandedFont& expanded_font() {
  // Initialisation of a local static runs once even when several threads arrive together, and
  // later calls only read it.
  static const ExpandedFont font = [] {
    ExpandedFont expanded;
    for (std::size_t i = 0; i < kGlyphCount; ++i) {
      for (const StrokeShape& shape : kFont[i].strokes)
        expanded[i].push_back(std::visit([](const auto& s) { return points_of(s); }, shape));
    }
    return expanded;
  }();
  return font;
}

}  // namespace

std::span<const GlyphStroke> glyph_strokes(char character) {
  // The index found in kFont selects the entry in the expansion. An unknown character gets an
  // empty span, which callers can test for.
  for (std::size_t i = 0; i < kGlyphCount; ++i) {
    if (kFont[i].character == character)
      return expanded_font()[i];
  }
  return {};
}

}  // namespace qv_background::tray
