/*
 * Works out the colour a paint should leave on a background and judges whether a drawn pixel has
 * it. A test can pass the result of blend as the expected colour of probe, which reads one pixel
 * of the frame and leaves the verdict to near. Nothing is kept between calls.
 */
#include "qv_testkit/display/pixel_probe.hpp"

#include <cmath>
#include <cstdlib>

namespace qv_testkit {

using qv_platform::ui::Rgba8;

Rgba8 blend(Rgba8 over, Rgba8 background) {
  const double top = over.alpha / 255.0;
  const double bottom = background.alpha / 255.0 * (1 - top);
  const double alpha = top + bottom;
  if (alpha <= 0)
    return qv_platform::ui::kTransparent;
  // Averages the two colours by the share each contributes. For #FF000099 over opaque white, top
  // is 0.6, bottom 0.4 and alpha 1, so green becomes 255 * 0.4 = 102.
  const auto channel = [&](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround((a * top + b * bottom) / alpha));
  };
  return {channel(over.red, background.red), channel(over.green, background.green),
          channel(over.blue, background.blue), static_cast<std::uint8_t>(std::lround(alpha * 255))};
}

bool near(Rgba8 a, Rgba8 b) {
  const auto close = [](int x, int y) { return std::abs(x - y) <= kProbeTolerance; };
  // A transparent pixel has no colour to compare.
  if (a.alpha <= kProbeTolerance && b.alpha <= kProbeTolerance)
    return true;
  return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue) &&
         close(a.alpha, b.alpha);
}

::testing::AssertionResult probe(const qv_platform::ui::Image& frame, qv_platform::ui::Point at,
                                 Rgba8 expected) {
  const Rgba8 actual = frame.pixel(static_cast<int>(at.x), static_cast<int>(at.y));
  if (near(actual, expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the pixel at (" << at.x << ", " << at.y << ") is " << actual.to_string()
         << ", expected " << expected.to_string();
}

}  // namespace qv_testkit
