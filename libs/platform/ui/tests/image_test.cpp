// Images to and from plain RGBA bytes: straight alpha in, straight alpha
// back, and byte counts that do not make the image refused with the sizes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv_platform/ui/image.hpp"

namespace {

using qv_platform::ui::Image;
using qv_platform::ui::RgbaImage;

TEST(Image, RgbaBytesComeBackAsTheyWentIn) {
  // Opaque, fully transparent and half-covered pixels: those survive
  // premultiplying exactly.
  const RgbaImage pixels{.width = 2,
                         .height = 2,
                         .rgba = {0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0,  //
                                  0xFF, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}};
  const auto image = Image::from_rgba(pixels);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width(), 2);
  EXPECT_EQ(image->height(), 2);
  EXPECT_EQ(image->to_rgba(), pixels);
  EXPECT_EQ(image->pixel(0, 0), (qv_platform::ui::Rgba8{0x11, 0x22, 0x33, 0xFF}));
}

TEST(Image, BytesThatDoNotMakeTheImageAreRefused) {
  struct Case {
    int width;
    int height;
    std::size_t bytes;
    const char* message;
  };
  const Case cases[] = {
      {2, 2, 15, "15 bytes of RGBA pixels do not make a 2x2 image (16 bytes, 4 a pixel)"},
      {2, 2, 20, "20 bytes of RGBA pixels do not make a 2x2 image (16 bytes, 4 a pixel)"},
      {-1, 2, 8, "8 bytes of RGBA pixels do not make a -1x2 image (0 bytes, 4 a pixel)"},
      {0, 3, 0, "an image of 0x3 has no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto image = Image::from_rgba(
        {.width = c.width, .height = c.height, .rgba = std::vector<std::uint8_t>(c.bytes)});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, c.message);
  }
}

}  // namespace
