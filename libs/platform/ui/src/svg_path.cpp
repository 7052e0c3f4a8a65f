/*
 * Turns SVG path data into a flat list of absolute move, line, cubic and close steps. The parse
 * loop takes a command letter, or reuses the last one when a number follows, pulls its arguments
 * from the scanner and hands absolute points to the builder. The builder tracks the current point,
 * the sub-path's start and the last cubic control point, which relative coordinates, Z and S
 * depend on, so commands must reach it in source order. Quadratics and arcs become cubics there.
 * The first error ends the parse with a message giving the byte offset, and no partial path is
 * returned.
 */
#include "qv_platform/ui/svg_path.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "qv_base/quoted.hpp"

namespace qv_platform::ui {

namespace {

// How many numbers each command takes per repetition.
int argument_count(char command) {
  // The letter must already be upper case. Z's 0 must stay distinct from the default's -1, because
  // the parser takes a result of 0 or more as proof of a command letter.
  switch (command) {
    case 'M':
    case 'L':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'C':
      return 6;
    case 'S':
    case 'Q':
      return 4;
    case 'A':
      return 7;
    case 'Z':
      return 0;
    default:
      return -1;
  }
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ',';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class Scanner {
 public:
  explicit Scanner(std::string_view data) : data_(data) {}

  void skip_separators() {
    while (pos_ < data_.size() && is_separator(data_[pos_]))
      ++pos_;
  }
  // Not const: it moves past separators, so after a false result peek() and position() refer to
  // the next meaningful character.
  [[nodiscard]] bool at_end() {
    skip_separators();
    return pos_ >= data_.size();
  }
  // Has no bounds check, so call it only after at_end() has returned false.
  [[nodiscard]] char peek() const { return data_[pos_]; }
  void advance() { ++pos_; }
  [[nodiscard]] std::size_t position() const { return pos_; }

  // Whether a number starts here (after separators).
  [[nodiscard]] bool number_follows() {
    if (at_end())
      return false;
    const char c = peek();
    return is_digit(c) || c == '+' || c == '-' || c == '.';
  }

  // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
  [[nodiscard]] std::optional<double> number() {
    skip_separators();
    // The scan runs on a local index and pos_ moves only on success, so after a failure position()
    // still gives the start of the bad number.
    const std::size_t start = pos_;
    std::size_t at = pos_;
    if (at < data_.size() && (data_[at] == '+' || data_[at] == '-'))
      ++at;
    // Digits on both sides of the dot are counted together: "5." and ".5" pass, while "." and "-"
    // have none and fail.
    std::size_t digits = 0;
    while (at < data_.size() && is_digit(data_[at]))
      ++at, ++digits;
    // Only one dot is taken, so "1.5.5" reads as 1.5 and then .5 on the next call.
    if (at < data_.size() && data_[at] == '.') {
      ++at;
      while (at < data_.size() && is_digit(data_[at]))
        ++at, ++digits;
    }
    if (digits == 0)
      return std::nullopt;
    if (at < data_.size() && (data_[at] == 'e' || data_[at] == 'E')) {
      std::size_t exponent = at + 1;
      if (exponent < data_.size() && (data_[exponent] == '+' || data_[exponent] == '-'))
        ++exponent;
      // The exponent is consumed only if it has a digit. For "2e" the number is 2 and the "e" is
      // left for the caller.
      if (exponent < data_.size() && is_digit(data_[exponent])) {
        while (exponent < data_.size() && is_digit(data_[exponent]))
          ++exponent;
        at = exponent;
      }
    }
    // from_chars takes no leading plus.
    const std::size_t from = data_[start] == '+' ? start + 1 : start;
    double value = 0;
    const auto [end, error] = std::from_chars(data_.data() + from, data_.data() + at, value);
    // Besides a partial match, this turns away values a double cannot hold, such as 1e999.
    if (error != std::errc() || end != data_.data() + at || !std::isfinite(value))
      return std::nullopt;
    pos_ = at;
    return value;
  }

  // An arc flag: one digit 0 or 1, which needs no separator after it.
  [[nodiscard]] std::optional<double> flag() {
    skip_separators();
    // Taking exactly one character lets packed arc arguments work: "0110" gives the flags 0 and 1,
    // and then number() reads 10.
    if (pos_ < data_.size() && (data_[pos_] == '0' || data_[pos_] == '1'))
      return data_[pos_++] == '1' ? 1.0 : 0.0;
    return std::nullopt;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

class PathBuilder {
 public:
  std::vector<PathStep> steps;

  void move_to(Point to) {
    steps.push_back({PathVerb::move, {to}});
    current_ = start_ = to;
    forget_control();
  }
  void line_to(Point to) {
    begin_after_close();
    steps.push_back({PathVerb::line, {to}});
    current_ = to;
    forget_control();
  }
  void cubic_to(Point c1, Point c2, Point to) {
    // Must come before the push, so that the move of a new sub-path precedes its first curve.
    begin_after_close();
    steps.push_back({PathVerb::cubic, {c1, c2, to}});
    current_ = to;
    cubic_control_ = c2;
  }
  void quad_to(Point control, Point to) {
    // A quadratic equals the cubic whose control points lie two thirds of the way from each end to
    // the quadratic's control. From (0,0) by (3,3) to (6,0) they are (2,2) and (4,2).
    const Point from = current_;
    cubic_to({from.x + (control.x - from.x) * 2 / 3, from.y + (control.y - from.y) * 2 / 3},
             {to.x + (control.x - to.x) * 2 / 3, to.y + (control.y - to.y) * 2 / 3}, to);
    // cubic_to has just stored a control point; dropping it makes an S after a Q start from the
    // current point.
    forget_control();
  }
  void close() {
    steps.push_back({PathVerb::close, {}});
    // Relative commands after Z are measured from the sub-path's start. The move that reopens it
    // waits for a drawing command, so a trailing Z adds no extra step.
    current_ = start_;
    closed_ = true;
    forget_control();
  }
  void arc_to(double rx, double ry, double rotation_degrees, bool large, bool sweep, Point to);

  // The first control point of a smooth cubic: the last cubic's second
  // control point mirrored, or the current point after anything else.
  [[nodiscard]] Point reflected_control() const {
    if (!cubic_control_)
      return current_;
    // With the current point at (10,10) and the last control at (8,6), the mirrored point is
    // (12,14).
    return {2 * current_.x - cubic_control_->x, 2 * current_.y - cubic_control_->y};
  }
  [[nodiscard]] Point current() const { return current_; }

 private:
  void forget_control() { cubic_control_.reset(); }
  // A drawing command after Z starts a new sub-path at the closed one's start.
  void begin_after_close() {
    if (closed_) {
      steps.push_back({PathVerb::move, {start_}});
      closed_ = false;
    }
  }

  Point current_{};
  Point start_{};
  std::optional<Point> cubic_control_;
  bool closed_ = false;
};

// The elliptical arc from the current point to `to`, as cubics of at most a
// quarter turn: the endpoint form turned into centre and angles, radii
// scaled up when they cannot reach.
void PathBuilder::arc_to(double rx, double ry, double rotation_degrees, bool large, bool sweep,
                         Point to) {
  const Point from = current_;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // Equal end points draw nothing. Going on would give a zero half chord and a division of zero by
  // zero below.
  if (from == to)
    return;
  // A flat ellipse is drawn as a straight line, which also keeps zero radii out of the divisions
  // below.
  if (rx == 0 || ry == 0) {
    line_to(to);
    return;
  }
  const double phi = rotation_degrees * std::numbers::pi / 180;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
  // Half the chord, turned by -phi into the ellipse's own axes, with the chord's midpoint as
  // origin.
  const double half_dx = (from.x - to.x) / 2.0;
  const double half_dy = (from.y - to.y) / 2.0;
  const double x1 = cos_phi * half_dx + sin_phi * half_dy;
  const double y1 = -sin_phi * half_dx + cos_phi * half_dy;
  // Above 1, the ellipse is too small to touch both end points. With radii 1 and a chord from
  // (0,0) to (4,0), x1 is -2 and reach is 4, so both radii double to 2 and just span it.
  const double reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (reach > 1) {
    rx *= std::sqrt(reach);
    ry *= std::sqrt(reach);
  }
  const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After scaling, the numerator is about zero and rounding can push it below; the clamp keeps the
  // square root from yielding NaN.
  double factor = std::sqrt(std::max(0.0, numerator / denominator));
  // Two centres fit the same end points and radii, on opposite sides of the chord. The sign picks
  // the one that suits the two flags.
  if (large == sweep)
    factor = -factor;
  const double cx1 = factor * rx * y1 / ry;
  const double cy1 = -factor * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2.0;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2.0;

  // The signed angle from u to v, from their cross and dot products, within half a turn either
  // way.
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double start = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double extent = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // The angle found is the shorter way round. The sweep flag sets the direction, so -90 degrees
  // with sweep set becomes 270.
  if (!sweep && extent > 0)
    extent -= 2 * std::numbers::pi;
  else if (sweep && extent < 0)
    extent += 2 * std::numbers::pi;

  // The small subtraction keeps rounding from adding a segment: a half turn that computes as
  // 2.0000000001 quarters stays at 2. A tiny extent still gets one.
  const int segments =
      std::max(1, static_cast<int>(std::ceil(std::fabs(extent) / (std::numbers::pi / 2) - 1e-9)));
  const double step = extent / segments;
  // Scales the tangents into control handles, about 0.5523 for a quarter turn. It turns negative
  // with the step, so the handles also point the right way when sweep is off.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const auto on_ellipse = [&](double t) {
    return Point{static_cast<Length>(cx + rx * std::cos(t) * cos_phi - ry * std::sin(t) * sin_phi),
                 static_cast<Length>(cy + rx * std::cos(t) * sin_phi + ry * std::sin(t) * cos_phi)};
  };
  const auto tangent = [&](double t) {
    return Point{static_cast<Length>(-rx * std::sin(t) * cos_phi - ry * std::cos(t) * sin_phi),
                 static_cast<Length>(-rx * std::sin(t) * sin_phi + ry * std::cos(t) * cos_phi)};
  };
  double t = start;
  for (int i = 0; i < segments; ++i) {
    const double next = t + step;
    const Point p0 = on_ellipse(t);
    const Point d0 = tangent(t);
    const Point d1 = tangent(next);
    // The last end point is exactly the one asked for, not a rounding of it.
    const Point p1 = i + 1 == segments ? to : on_ellipse(next);
    cubic_to({static_cast<Length>(p0.x + k * d0.x), static_cast<Length>(p0.y + k * d0.y)},
             {static_cast<Length>(p1.x - k * d1.x), static_cast<Length>(p1.y - k * d1.y)}, p1);
    t = next;
  }
  forget_control();
}

std::string malformed(std::string_view data, std::size_t offset, std::string_view what) {
  return "malformed path data " + qv_base::quoted(data) + " at offset " + std::to_string(offset) +
         ": " + std::string(what);
}

}  // namespace

std::expected<std::vector<PathStep>, UiError> parse_svg_path(std::string_view data) {
  Scanner scan(data);
  PathBuilder path;
  // Zero until the first letter is read, which selects the "expected a move command" message.
  char command = 0;  // the command whose arguments may repeat
  bool relative = false;
  while (!scan.at_end()) {
    const std::size_t at = scan.position();
    const char c = scan.peek();
    const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (argument_count(upper) >= 0) {
      scan.advance();
      command = upper;
      relative = c != upper;
    } else if (command == 0 || command == 'Z' || !scan.number_follows()) {
      // A number after Z also ends here. Z reads no arguments, so repeating it would never advance
      // the scanner.
      return std::unexpected(UiError::invalid_value(
          malformed(data, at, command == 0 ? "expected a move command" : "unexpected character")));
    }
    if (path.steps.empty() && command != 'M')
      return std::unexpected(
          UiError::invalid_value(malformed(data, at, "expected a move command")));

    double args[7] = {};
    const int count = argument_count(command);
    for (int i = 0; i < count; ++i) {
      const bool is_flag = command == 'A' && (i == 3 || i == 4);
      const std::optional<double> value = is_flag ? scan.flag() : scan.number();
      // The letter is shown in the case it was written, but pairs repeated after M count as L: "M
      // 1 2 3" reports a missing argument of L.
      if (!value)
        return std::unexpected(UiError::invalid_value(malformed(
            data, scan.position(),
            std::string("missing argument of ") + (relative ? char(command + 32) : command))));
      args[i] = *value;
    }
    // Taken once per repetition, before any step is added, so all points of a relative curve are
    // measured from the point where it starts.
    const Point origin = relative ? path.current() : Point{};
    const auto point = [&](int i) {
      return Point{static_cast<Length>(origin.x + args[i]),
                   static_cast<Length>(origin.y + args[i + 1])};
    };
    switch (command) {
      case 'M':
        path.move_to(point(0));
        // The relative flag stays as it was, so "m 1 1 2 2" moves to (1,1) and draws a line to
        // (3,3).
        command = 'L';  // further pairs are lines
        break;
      case 'L':
        path.line_to(point(0));
        break;
      case 'H':
        path.line_to({static_cast<Length>(origin.x + args[0]), path.current().y});
        break;
      case 'V':
        path.line_to({path.current().x, static_cast<Length>(origin.y + args[0])});
        break;
      case 'C':
        path.cubic_to(point(0), point(2), point(4));
        break;
      case 'S':
        path.cubic_to(path.reflected_control(), point(0), point(2));
        break;
      case 'Q':
        path.quad_to(point(0), point(2));
        break;
      case 'A':
        path.arc_to(args[0], args[1], args[2], args[3] != 0, args[4] != 0, point(5));
        break;
      case 'Z':
        path.close();
        break;
      default:
        break;
    }
  }
  return std::move(path.steps);
}

}  // namespace qv_platform::ui
