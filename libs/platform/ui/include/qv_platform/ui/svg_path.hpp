#pragma once
// SVG path data ("M4 7 L14 7 A2 2 0 1 1 16 9 Z") read into absolute
// moves, lines, cubic Béziers and closes, ready to hand to a 2D renderer.
//
//   const auto path = parse_svg_path("M12 19 L12 5 M5 12 L12 5 L19 12");
//   if (!path) log(path.error().message);   // names the data and where it failed
//
// Commands M, L, H, V, C, S, Q, A and Z, upper case absolute and lower case
// relative; a command's arguments may repeat without repeating the letter
// (after M they are lines); numbers take a sign, a fraction and an exponent
// and need no separator where the next one starts with a sign or a dot;
// arc flags are single digits. Quadratic curves are raised to cubics and
// elliptical arcs are approximated by cubics of at most a quarter turn each.
// Data must start with a move; anything else, or an argument missing, is
// malformed and yields no path at all.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui {

enum class PathVerb : std::uint8_t { move, line, cubic, close };

// One step of a path. `move` and `line` use points[0]; `cubic` uses the two
// control points then the end point; `close` uses none.
struct PathStep {
  PathVerb verb = PathVerb::move;
  Point points[3]{};
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// The steps of `data`, or an invalid-value error quoting `data` and naming
// the offset of the fault.
[[nodiscard]] std::expected<std::vector<PathStep>, UiError> parse_svg_path(std::string_view data);

}  // namespace qv_platform::ui
