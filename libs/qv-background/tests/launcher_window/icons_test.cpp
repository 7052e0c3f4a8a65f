// The window's line icons: the kind table, and each of the fifteen paths
// drawn stroked, never filled, by the headless renderer.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/small_components.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_testkit/display/pixel_probe.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;

constexpr ui::Length kSide = 96;  // four pixels per unit of the 24 × 24 grid
constexpr ui::Rgba8 kStroke = "#E0402A"_rgba;

struct KindCase {
  std::string_view kind;
  std::string_view path;
};

TEST(KindIcon, PicksItsPathByTheExactKind) {
  const KindCase cases[] = {
      {"agent", icons::kCopies},  {"Agent", icons::kSparkle},      {"agents", icons::kSparkle},
      {"", icons::kSparkle},      {"capability", icons::kSparkle}, {"repository", icons::kFolder},
      {"file", icons::kDocument}, {"workflow", icons::kTerminal},  {"service", icons::kGlobe},
  };
  KindIcon icon;
  for (const KindCase& given : cases) {
    icon.kind.set(std::string(given.kind));
    EXPECT_EQ(icon.path_item.commands.get(), given.path) << "kind \"" << given.kind << '"';
  }
}

TEST(KindIcon, DrawsLikeAnIcon) {
  KindIcon icon;
  icon.color.set(kStroke);
  EXPECT_EQ(icon.path_item.stroke.get(), kStroke);
  EXPECT_EQ(icon.path_item.fill.get(), ui::kTransparent);
  EXPECT_EQ(icon.path_item.stroke_width.get(), 1.8F);
  EXPECT_EQ(icon.path_item.stroke_line_cap.get(), ui::LineCap::round);
  EXPECT_EQ(icon.path_item.viewbox_width.get(), 24);
  EXPECT_EQ(icon.path_item.viewbox_height.get(), 24);
}

// One icon filling a 96 × 96 window.
class IconScene final : public ui::Component {
 public:
  explicit IconScene(std::string_view path, ui::Length stroke_width = 1.8F) {
    window.width.set(kSide);
    window.height.set(kSide);
    icon.path.set(std::string(path));
    icon.color.set(kStroke);
    icon.path_item.width.set(kSide);
    icon.path_item.height.set(kSide);
    icon.path_item.stroke_width.set(stroke_width);
  }
  const ui::ComponentShape& shape() const override {
    static const ui::ComponentShape kShape = ui::ComponentShape::build(
        ui::node<&IconScene::window>({ui::node<&IconScene::icon, &Icon::path_item>()}));
    return kShape;
  }
  ui::WindowItem window;
  Icon icon;
};

ui::Image draw(std::string_view path, ui::Length stroke_width = 1.8F) {
  static const ui::PangoTextMeasurer measurer;
  ui::Renderer renderer(measurer);
  return renderer.render(std::make_shared<IconScene>(path, stroke_width), {kSide, kSide}).value();
}

// Where the path starts ("M x y"), in the drawn window: under its round cap.
ui::Point start_of(std::string_view path) {
  float x = 0;
  float y = 0;
  EXPECT_EQ(std::sscanf(std::string(path).c_str(), "M%f %f", &x, &y), 2) << path;
  return {x * kSide / 24, y * kSide / 24};
}

// The stroke's coverage over the whole frame, in pixels.
double inked_pixels(const ui::Image& frame) {
  double inked = 0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x)
      inked += frame.pixel(x, y).alpha / 255.0;
  }
  return inked;
}

// The stroke is 1.8 pixels wide whatever the icon's size, so the pixel at
// the start point is partly covered: its colour is the stroke's, its alpha
// the coverage.
TEST(IconDrawing, EveryIconIsStrokedInItsColour) {
  for (const icons::IconEntry& entry : icons::kIconTable) {
    const ui::Point start = start_of(entry.path);
    const ui::Rgba8 pixel = draw(entry.path).pixel(int(start.x), int(start.y));
    EXPECT_TRUE(qv_testkit::near({pixel.red, pixel.green, pixel.blue, 0xFF}, kStroke))
        << entry.role << ": " << pixel.to_string();
    EXPECT_GT(pixel.alpha, 0x60) << entry.role;
  }
}

TEST(IconDrawing, AClosedShapeIsNotFilled) {
  const ui::Image frame = draw(icons::kMonitor);
  EXPECT_TRUE(qv_testkit::probe(frame, {48, 42}, ui::kTransparent)) << "inside the screen";
}

TEST(IconDrawing, AWiderStrokeInksMore) {
  EXPECT_GT(inked_pixels(draw(icons::kCheck, 2.6F)), inked_pixels(draw(icons::kCheck, 1.8F)));
}

}  // namespace
