/*
 * Wraps a Cairo ARGB32 image surface and converts its pixels to and from plain RGBA bytes. Cairo
 * stores colour channels already multiplied by alpha, so from_rgba multiplies on the way in, and
 * pixel() and to_rgba() divide on the way out. Code that writes through data() must call
 * mark_dirty() afterwards, before Cairo uses the surface again.
 */
#include "qv_platform/ui/image.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qv_base/quoted.hpp"

namespace qv_platform::ui {
namespace {

// One native-endian 0xAARRGGBB word, alpha premultiplied, as a colour.
Rgba8 unpremultiplied(std::uint32_t word) {
  const auto alpha = static_cast<std::uint8_t>(word >> 24);
  // Also keeps the division below from dividing by zero.
  if (alpha == 0)
    return kTransparent;
  // The mask drops the higher channels left by the shift, and adding half of alpha rounds to
  // nearest: channel 64 at alpha 128 becomes (16320 + 64) / 128 = 128. Premultiplied channels do
  // not exceed alpha, so the result fits a byte.
  const auto unpremultiply = [alpha](std::uint32_t channel) {
    return static_cast<std::uint8_t>(((channel & 0xFF) * 255 + alpha / 2) / alpha);
  };
  return {unpremultiply(word >> 16), unpremultiply(word >> 8), unpremultiply(word), alpha};
}

}  // namespace

void Image::SurfaceRelease::operator()(cairo_surface_t* surface) const {
  cairo_surface_destroy(surface);
}

std::expected<Image, UiError> Image::create(int width, int height) {
  if (width < 1 || height < 1)
    return std::unexpected(UiError::invalid_value("an image of " + std::to_string(width) + "x" +
                                                  std::to_string(height) + " has no pixels"));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through the status of a surface object and not by a null pointer, so the
  // failed surface has to be destroyed too.
  if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(UiError::platform("cannot create a " + std::to_string(width) + "x" +
                                             std::to_string(height) +
                                             " image: " + cairo_status_to_string(status)));
  }
  return Image(surface);
}

std::expected<Image, UiError> Image::create(Size size) {
  // Rounds up so that a fractional size is fully covered: 10.2 becomes 11. Lengths that are not
  // finite or reach a million become -1, which the other create() refuses.
  const auto whole = [](Length length) {
    return std::isfinite(length) && length < 1e6F ? static_cast<int>(std::ceil(length)) : -1;
  };
  return create(whole(size.width), whole(size.height));
}

std::expected<Image, UiError> Image::from_rgba(const RgbaImage& pixels) {
  // Computed in 64 bits, where even the largest int sizes fit; 2x3 pixels need 24 bytes. A
  // negative size expects 0 bytes, so an empty buffer passes this check and is then refused by
  // create().
  const std::uint64_t expected = pixels.width < 0 || pixels.height < 0
                                     ? 0
                                     : 4ULL * static_cast<std::uint64_t>(pixels.width) *
                                           static_cast<std::uint64_t>(pixels.height);
  if (pixels.rgba.size() != expected)
    return std::unexpected(UiError::invalid_value(
        std::to_string(pixels.rgba.size()) + " bytes of RGBA pixels do not make a " +
        std::to_string(pixels.width) + "x" + std::to_string(pixels.height) + " image (" +
        std::to_string(expected) + " bytes, 4 a pixel)"));
  auto image = create(pixels.width, pixels.height);
  if (!image)
    return image;
  std::uint8_t* const data = image->data();
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const std::uint8_t* in =
          &pixels.rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) +
                            static_cast<std::size_t>(x))];
      const std::uint32_t alpha = in[3];
      // Adding 127 rounds to nearest: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      const auto premultiply = [alpha](std::uint8_t channel) {
        return (std::uint32_t{channel} * alpha + 127) / 255;
      };
      const std::uint32_t word = (alpha << 24) | (premultiply(in[0]) << 16) |
                                 (premultiply(in[1]) << 8) | premultiply(in[2]);
      // Rows are found through the stride, which may exceed four bytes times the width. Copying a
      // whole word keeps the native byte order that Cairo expects and needs no aligned pointer.
      std::memcpy(data + static_cast<std::ptrdiff_t>(y) * image->stride() + x * 4, &word,
                  sizeof word);
    }
  }
  image->mark_dirty();
  return image;
}

int Image::width() const {
  return cairo_image_surface_get_width(surface_.get());
}

int Image::height() const {
  return cairo_image_surface_get_height(surface_.get());
}

// Bytes from one row to the next, padding included.
int Image::stride() const {
  return cairo_image_surface_get_stride(surface_.get());
}

// The flush completes pending drawing, so the bytes are up to date. The pointer belongs to the
// surface and is valid only as long as it.
std::uint8_t* Image::data() {
  cairo_surface_flush(surface_.get());
  return cairo_image_surface_get_data(surface_.get());
}

const std::uint8_t* Image::data() const {
  cairo_surface_flush(surface_.get());
  return cairo_image_surface_get_data(surface_.get());
}

// Tells Cairo that the pixels were changed directly, so that it drops anything it has cached from
// them.
void Image::mark_dirty() {
  cairo_surface_mark_dirty(surface_.get());
}

// Coordinates outside the image read as transparent rather than failing, so callers may probe past
// the edges.
Rgba8 Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height())
    return kTransparent;
  std::uint32_t word = 0;
  std::memcpy(&word, data() + static_cast<std::ptrdiff_t>(y) * stride() + x * 4, sizeof word);
  return unpremultiplied(word);
}

// The rows are packed without stride padding. Premultiplying loses precision at low alpha, so a
// round trip is not exact: a channel of 200 at alpha 1 is stored as 1 and comes back as 255.
RgbaImage Image::to_rgba() const {
  RgbaImage pixels{.width = width(), .height = height(), .rgba = {}};
  pixels.rgba.reserve(4 * static_cast<std::size_t>(pixels.width) *
                      static_cast<std::size_t>(pixels.height));
  const std::uint8_t* const data = this->data();
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + static_cast<std::ptrdiff_t>(y) * stride() + x * 4, sizeof word);
      const Rgba8 colour = unpremultiplied(word);
      pixels.rgba.insert(pixels.rgba.end(), {colour.red, colour.green, colour.blue, colour.alpha});
    }
  }
  return pixels;
}

std::expected<void, UiError> Image::write_png(const std::filesystem::path& path) const {
  const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(UiError::platform("cannot write the PNG " +
                                             qv_base::quoted(path.string()) + ": " +
                                             cairo_status_to_string(status)));
  return {};
}

}  // namespace qv_platform::ui
