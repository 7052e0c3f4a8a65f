#pragma once
// A frame in memory: 32-bit pixels, alpha premultiplied, each a native-endian
// word 0xAARRGGBB (what cairo draws into and what a 32-bit X visual shows).
//
//   Image frame = Image::create({640, 102}).value();
//   frame.pixel(10, 10);                        // unpremultiplied Rgba8
//   frame.write_png(dir / "frame.png");         // error names the path
//   const RgbaImage pixels = frame.to_rgba();   // straight RGBA bytes

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "qv_platform/ui/color.hpp"
#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/geometry.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace qv_platform::ui {

// Pixels as plain bytes: row by row from the top, four a pixel (red, green,
// blue, alpha), alpha straight. Well formed when `rgba` holds exactly
// 4 × width × height bytes.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

class Image {
 public:
  // A transparent image of `width` × `height` pixels (each at least 1).
  [[nodiscard]] static std::expected<Image, UiError> create(int width, int height);
  // An image of `size` rounded up to whole pixels.
  [[nodiscard]] static std::expected<Image, UiError> create(Size size);
  // An image of `pixels`; an invalid value error when they are not well
  // formed or have no pixels.
  [[nodiscard]] static std::expected<Image, UiError> from_rgba(const RgbaImage& pixels);

  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;
  // Bytes from one row to the next.
  [[nodiscard]] int stride() const;
  [[nodiscard]] std::uint8_t* data();
  [[nodiscard]] const std::uint8_t* data() const;

  // The colour at (x, y), alpha unpremultiplied; transparent outside.
  [[nodiscard]] Rgba8 pixel(int x, int y) const;

  // Every pixel, alpha unpremultiplied as pixel() gives it.
  [[nodiscard]] RgbaImage to_rgba() const;

  [[nodiscard]] std::expected<void, UiError> write_png(const std::filesystem::path& path) const;

  // The cairo surface over the pixels; pixels written directly must be
  // followed by mark_dirty().
  [[nodiscard]] cairo_surface_t* surface() const { return surface_.get(); }
  void mark_dirty();

 private:
  struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const;
  };
  explicit Image(cairo_surface_t* surface) : surface_(surface) {}

  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface_;
};

}  // namespace qv_platform::ui
