#pragma once
// The square pixel canvas the status-bar icons are drawn into, and the one
// blending rule every anti-aliased shape on it shares.
//
//   Canvas canvas(44);                                    // transparent black
//   canvas.fill_circle(white, {22, 22}, 10, /*opacity=*/1);
//   IconPixels icon = std::move(canvas).into_pixels();    // 44 × 44, RGBA
//
// Pixels are stored row by row from the top, four bytes each (red, green,
// blue, alpha) with straight alpha. The pixel in column j and row i has its
// centre at (j + 0.5, i + 0.5); x grows rightwards, y downwards. Drawing is
// deterministic: the same calls give the same bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv_platform/ui/color.hpp"

namespace qv_background::tray {

using qv_platform::ui::Rgba8;

// A position on the canvas, in pixels or in fractions of the side, as each
// function says.
struct IconPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const IconPoint&, const IconPoint&) = default;
};

// A finished icon: `rgba` holds 4 × width × height bytes in canvas order.
struct IconPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const IconPixels&, const IconPixels&) = default;
};

// round(value) with halves away from zero, clamped to a byte. NaN gives 0.
[[nodiscard]] std::uint8_t round_to_channel(double value) noexcept;

class Canvas {
 public:
  // A transparent black square of side `size` (0 gives an empty canvas).
  explicit Canvas(std::uint32_t size);
  // Takes over `rgba` as a square of side `size`; nothing when its length is
  // not 4 × size × size.
  [[nodiscard]] static std::optional<Canvas> adopt(std::vector<std::uint8_t> rgba,
                                                   std::uint32_t size);

  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return rgba_; }
  // The pixel at (column, row); both must be below size().
  [[nodiscard]] Rgba8 pixel(std::uint32_t column, std::uint32_t row) const;

  // Replaces the pixel outright, without blending.
  void write(std::uint32_t column, std::uint32_t row, Rgba8 colour);
  // Lays red, green and blue of `colour` over the pixel with source alpha
  // `alpha` (capped at 1; 0 or less, or NaN, leaves the pixel alone). The
  // colour's own alpha byte is not used here: callers fold it into `alpha`.
  void blend(std::uint32_t column, std::uint32_t row, Rgba8 colour, double alpha);

  // An anti-aliased disc around `centre` (pixels) of `radius` pixels: edge
  // value radius + 0.5 − distance, blended at coverage × opacity × the
  // colour's alpha.
  void fill_circle(Rgba8 colour, IconPoint centre, double radius, double opacity);

  [[nodiscard]] std::vector<std::uint8_t> take_bytes() && { return std::move(rgba_); }
  [[nodiscard]] IconPixels into_pixels() &&;

 private:
  Canvas(std::vector<std::uint8_t> rgba, std::uint32_t size)
      : size_(size), rgba_(std::move(rgba)) {}
  [[nodiscard]] std::size_t offset(std::uint32_t column, std::uint32_t row) const;

  std::uint32_t size_;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace qv_background::tray
