#pragma once
// Checks of single pixels of a drawn frame. Anti-aliasing and rounding make
// exact equality brittle, so a probe passes within 2 per channel.
//
//   EXPECT_TRUE(probe(frame, {25, 20}, "#FF0000"_rgba));
//   EXPECT_TRUE(probe(frame, {30, 70}, blend("#FF000099"_rgba, "#FFFFFF"_rgba)));

#include <gtest/gtest.h>

#include "qv_platform/ui/color.hpp"
#include "qv_platform/ui/image.hpp"

namespace qv_testkit {

inline constexpr int kProbeTolerance = 2;

// `over` laid over `background` (both unpremultiplied), as a frame blends it.
[[nodiscard]] qv_platform::ui::Rgba8 blend(qv_platform::ui::Rgba8 over,
                                           qv_platform::ui::Rgba8 background);

// Whether the pixel at `at` is `expected`, every channel within
// kProbeTolerance; the failure names the point and both colours.
[[nodiscard]] ::testing::AssertionResult probe(const qv_platform::ui::Image& frame,
                                               qv_platform::ui::Point at,
                                               qv_platform::ui::Rgba8 expected);

// Whether two colours agree within kProbeTolerance per channel.
[[nodiscard]] bool near(qv_platform::ui::Rgba8 a, qv_platform::ui::Rgba8 b);

}  // namespace qv_testkit
