#pragma once
// Lengths, points and rectangles of the UI layer, in logical pixels.

#include <limits>

namespace qv_platform::ui {

// A length in logical pixels.
using Length = float;

// The largest length: "no upper bound" in layout constraints.
inline constexpr Length kUnbounded = std::numeric_limits<Length>::max();

struct Point {
  Length x = 0;
  Length y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  Length width = 0;
  Length height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Length x = 0;
  Length y = 0;
  Length width = 0;
  Length height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace qv_platform::ui
