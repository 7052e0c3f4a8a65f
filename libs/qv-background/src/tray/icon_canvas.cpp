/*
 * Holds a square RGBA picture, row by row with four bytes a pixel and colour not premultiplied by
 * alpha, and composites shapes onto it. A shape goes through paint, which calls blend for each
 * pixel near it, and into_pixels finally moves the buffer out.
 */
#include "qv_background/tray/icon_canvas.hpp"

#include <algorithm>
#include <cmath>

#include "pixel_box.hpp"

namespace qv_background::tray {

std::uint8_t round_to_channel(double value) noexcept {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(value))
    return 0;
  // std::round takes halves away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

Canvas::Canvas(std::uint32_t size)
    : size_(size), rgba_(std::size_t{4} * size * size, std::uint8_t{0}) {}

std::optional<Canvas> Canvas::adopt(std::vector<std::uint8_t> rgba, std::uint32_t size) {
  if (rgba.size() != std::size_t{4} * size * size)
    return std::nullopt;
  return Canvas(std::move(rgba), size);
}

// Nothing checks the range: column and row must both be below size_. With size 22, column 3 of row
// 2 starts at byte (2 * 22 + 3) * 4 = 188.
std::size_t Canvas::offset(std::uint32_t column, std::uint32_t row) const {
  return (std::size_t{row} * size_ + column) * 4;
}

Rgba8 Canvas::pixel(std::uint32_t column, std::uint32_t row) const {
  const std::uint8_t* at = rgba_.data() + offset(column, row);
  return {at[0], at[1], at[2], at[3]};
}

void Canvas::write(std::uint32_t column, std::uint32_t row, Rgba8 colour) {
  std::uint8_t* at = rgba_.data() + offset(column, row);
  at[0] = colour.red;
  at[1] = colour.green;
  at[2] = colour.blue;
  at[3] = colour.alpha;
}

void Canvas::blend(std::uint32_t column, std::uint32_t row, Rgba8 colour, double alpha) {
  // Written as a negation so that a NaN alpha is turned away too.
  if (!(alpha > 0))
    return;
  const double a = std::min(alpha, 1.0);
  std::uint8_t* at = rgba_.data() + offset(column, row);
  const double d = at[3] / 255.0;
  const double o = a + (1 - a) * d;
  if (o <= 0)
    return;
  // Source-over, divided by the resulting alpha because colours are stored unmultiplied. White at
  // 0.5 over opaque black gives 127.5, stored as 128; over an empty pixel it stays 255 with alpha
  // 128.
  const auto mix = [&](std::uint8_t source, std::uint8_t destination) {
    return round_to_channel(((source / 255.0) * a + (1 - a) * d * (destination / 255.0)) / o *
                            255.0);
  };
  at[0] = mix(colour.red, at[0]);
  at[1] = mix(colour.green, at[1]);
  at[2] = mix(colour.blue, at[2]);
  at[3] = round_to_channel(o * 255.0);
}

void Canvas::fill_circle(Rgba8 colour, IconPoint centre, double radius, double opacity) {
  const double reach = radius + 0.5;
  paint(*this, colour,
        pixels_near(centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach, size_),
        [&](IconPoint pixel) {
          return std::min(
              coverage_of(reach - distance(pixel, centre)) * opacity * colour.alpha / 255.0, 1.0);
        });
}

IconPixels Canvas::into_pixels() && {
  return {.rgba = std::move(rgba_), .width = size_, .height = size_};
}

}  // namespace qv_background::tray
