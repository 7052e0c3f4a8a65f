// Path data read into absolute steps: each command in both cases, implicit
// repeats, number forms, arcs as Béziers, and the malformed data refused.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qv_platform/ui/svg_path.hpp"

namespace {

using namespace qv_platform::ui;

// Checks parse_svg_path against tables: strings with the absolute steps they must become, arcs
// measured against the circle they should follow, and malformed strings with their exact messages.
// The small builders make the expected steps. A step holds up to three points: move and line use
// the first, while a cubic ends at the third. The comparison looks at all three, so the points a
// step does not use must keep their default value in the parser's result too.
PathStep move(float x, float y) {
  return {PathVerb::move, {{x, y}}};
}
PathStep line(float x, float y) {
  return {PathVerb::line, {{x, y}}};
}
// Two control points and then the end point, all absolute. Relative curves, smooth curves and
// quadratics are all expected in this one form.
PathStep cubic(Point a, Point b, Point to) {
  return {PathVerb::cubic, {a, b, to}};
}
PathStep close() {
  return {PathVerb::close, {}};
}

struct ParseCase {
  const char* data;
  std::vector<PathStep> expected;
};

// Extra pairs after a move are lines, and relative ones add up: m1 1 2 2 3 3 reaches 3 3, then 6
// 6. S mirrors the last control point, so (2,1) about (2,0) gives (2,-1); after a line it uses the
// current point. Q's control points lie two thirds of the way to its own: (3,3) between (0,0) and
// (6,0) gives (2,2) and (4,2). Drawing after Z first moves back to the start. An arc with a zero
// radius is a line, and one ending where it starts adds nothing.
const ParseCase kParsed[] = {
    {"M4 7 L14 7", {move(4, 7), line(14, 7)}},
    {"m1 2 l3 4", {move(1, 2), line(4, 6)}},
    {"M1 1 2 2 3 3", {move(1, 1), line(2, 2), line(3, 3)}},
    {"m1 1 2 2 3 3", {move(1, 1), line(3, 3), line(6, 6)}},
    {"M0,0L10-5", {move(0, 0), line(10, -5)}},
    {"M.5.5L1e1 2E-1", {move(0.5F, 0.5F), line(10, 0.2F)}},
    {"M+1 -1", {move(1, -1)}},
    {"M1 1 H5 V6 h-1 v-1", {move(1, 1), line(5, 1), line(5, 6), line(4, 6), line(4, 5)}},
    {"M0 0 C1 1 2 2 3 3 c1 0 1 0 1 1",
     {move(0, 0), cubic({1, 1}, {2, 2}, {3, 3}), cubic({4, 3}, {4, 3}, {4, 4})}},
    {"M0 0 C0 1 2 1 2 0 S4 -1 4 0",
     {move(0, 0), cubic({0, 1}, {2, 1}, {2, 0}), cubic({2, -1}, {4, -1}, {4, 0})}},
    {"M0 0 L1 1 S2 2 3 3", {move(0, 0), line(1, 1), cubic({1, 1}, {2, 2}, {3, 3})}},
    {"M0 0 Q3 3 6 0", {move(0, 0), cubic({2, 2}, {4, 2}, {6, 0})}},
    {"M0 0 L4 0 L4 4 Z L1 1",
     {move(0, 0), line(4, 0), line(4, 4), close(), move(0, 0), line(1, 1)}},
    {"M2 2 l1 0 z m1 1", {move(2, 2), line(3, 2), close(), move(3, 3)}},
    {"  M 1 , 1\n\tL 2 2  ", {move(1, 1), line(2, 2)}},
    {"", {}},
    {"M1 1 A0 5 0 0 1 4 4", {move(1, 1), line(4, 4)}},
    {"M1 1 A3 3 0 0 1 1 1", {move(1, 1)}},
};

TEST(SvgPath, ParsesEachCommandIntoAbsoluteSteps) {
  for (const ParseCase& c : kParsed) {
    const auto parsed = parse_svg_path(c.data);
    ASSERT_TRUE(parsed) << c.data << ": " << parsed.error().message;
    // Stops this test on a length mismatch, as the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(parsed->size(), c.expected.size()) << c.data;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*parsed)[i].verb, c.expected[i].verb) << c.data << " step " << i;
      // The tolerance allows for float rounding in sums and in values such as 0.2.
      for (int p = 0; p < 3; ++p) {
        EXPECT_NEAR((*parsed)[i].points[p].x, c.expected[i].points[p].x, 1e-4) << c.data;
        EXPECT_NEAR((*parsed)[i].points[p].y, c.expected[i].points[p].y, 1e-4) << c.data;
      }
    }
  }
}

// The largest distance of the curve from the circle of `radius` about `centre`.
double circle_error(const std::vector<PathStep>& steps, Point centre, double radius) {
  double worst = 0;
  // Needs at least one step, the first being the move that gives the starting point; the caller
  // has checked the length beforehand.
  Point from = steps.front().points[0];
  for (const PathStep& step : steps) {
    // Skipped steps do not advance the starting point, so the result holds for one move followed
    // by cubics only.
    if (step.verb != PathVerb::cubic)
      continue;
    const Point p[4] = {from, step.points[0], step.points[1], step.points[2]};
    // Samples each curve in steps of 0.05 and evaluates the cubic Bézier polynomial, whose weights
    // are u³, 3u²t, 3ut² and t³.
    for (double t = 0; t <= 1; t += 0.05) {
      const double u = 1 - t;
      const double x =
          u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x;
      const double y =
          u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y;
      // The absolute value counts points inside the circle as well as those outside it.
      worst = std::max(worst, std::fabs(std::hypot(x - centre.x, y - centre.y) - radius));
    }
    from = step.points[2];
  }
  return worst;
}

TEST(SvgPath, ArcsBecomeQuarterTurnBeziersOnTheirCircle) {
  struct ArcCase {
    const char* data;
    // One cubic for each quarter turn begun: a half circle takes 2 and a nearly whole one 4.
    std::size_t cubics;
    Point centre;
    double radius;
    Point end;
  };
  // In the first case the ends (16,5) and (16,9) lie 4 apart, twice the radius, so the centre is
  // their midpoint (16,7). In the last the chord is 10 long, so radius 1 has to grow to 5, with
  // the centre at (5,0).
  const ArcCase cases[] = {
      // Half circles of the sliders icon, each way round.
      {"M16 5 A2 2 0 1 1 16 9", 2, {16, 7}, 2, {16, 9}},
      {"M16 9 a2 2 0 1 1 0 -4", 2, {16, 7}, 2, {16, 5}},
      // The globe's circle stops just short of its start: nearly a whole turn.
      {"M12 3 A9 9 0 1 1 11.99 3", 4, {12, 12}, 9, {11.99F, 3}},
      // Radii too small to reach are scaled up until they do.
      {"M0 0 A1 1 0 0 1 10 0", 2, {5, 0}, 5, {10, 0}},
  };
  for (const ArcCase& c : cases) {
    const auto parsed = parse_svg_path(c.data);
    ASSERT_TRUE(parsed) << c.data;
    // The extra step is the opening move.
    ASSERT_EQ(parsed->size(), c.cubics + 1) << c.data;
    // Compared exactly, unlike the curve: the arc must end on the point given in the data, so that
    // rounding leaves no gap before a following step.
    EXPECT_EQ(parsed->back().points[2], c.end) << c.data;
    EXPECT_LT(circle_error(*parsed, c.centre, c.radius), 0.01 * c.radius) << c.data;
  }
}

TEST(SvgPath, MalformedDataIsRefusedNamingTheDataAndTheOffset) {
  struct BadCase {
    const char* data;
    const char* message;
  };
  // Offsets count from zero and point at the character that could not be read, or at the length of
  // the data when it ends too soon, as 3 for "M 4". An arc flag must be 0 or 1, so the 2 at offset
  // 12 is refused. In "L1e 2" the number ends before the e, which has no digits, and the second
  // argument is then missing at offset 7. Messages keep the case of the command letter.
  const BadCase cases[] = {
      {"M 4", R"(malformed path data "M 4" at offset 3: missing argument of M)"},
      {"L10 10", R"(malformed path data "L10 10" at offset 0: expected a move command)"},
      {"A2 2 0 1", R"(malformed path data "A2 2 0 1" at offset 0: expected a move command)"},
      {"Mx", R"(malformed path data "Mx" at offset 1: missing argument of M)"},
      {"10 10", R"(malformed path data "10 10" at offset 0: expected a move command)"},
      {"M0 0 A2 2 0 2 1 4 4",
       R"(malformed path data "M0 0 A2 2 0 2 1 4 4" at offset 12: missing argument of A)"},
      {"M0 0 Z 4", R"(malformed path data "M0 0 Z 4" at offset 7: unexpected character)"},
      {"M0 0 T4 4", R"(malformed path data "M0 0 T4 4" at offset 5: unexpected character)"},
      {"M0 0 L1e 2", R"(malformed path data "M0 0 L1e 2" at offset 7: missing argument of L)"},
      {"M0 0 L. 2", R"(malformed path data "M0 0 L. 2" at offset 6: missing argument of L)"},
      {"m0 0 l1", R"(malformed path data "m0 0 l1" at offset 7: missing argument of l)"},
  };
  for (const BadCase& c : cases) {
    const auto parsed = parse_svg_path(c.data);
    ASSERT_FALSE(parsed) << c.data;
    EXPECT_EQ(parsed.error().kind, UiError::Kind::invalid_value);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// A flag is a single digit, so 1110 reads as flag 1, flag 1 and x = 10, giving the same steps as
// the spaced form.
TEST(SvgPath, ArcFlagsNeedNoSeparator) {
  const auto joined = parse_svg_path("M0 0 A2 2 0 1110 0");
  const auto spaced = parse_svg_path("M0 0 A2 2 0 1 1 10 0");
  ASSERT_TRUE(joined);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*joined, *spaced);
}

}  // namespace
