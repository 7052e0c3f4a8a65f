// The renderer drawing a tree headless: fills, borders, rounded corners,
// clips, opacity groups, paths and texts, read back at chosen pixels.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drawing_probes.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_platform/ui/svg_path.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace {

using namespace qv_platform::ui;
using qv_platform::ui::testing::Ink;
using qv_platform::ui::testing::ink_of;
using qv_platform::ui::testing::place;
using namespace qv_platform::ui::color_literals;
using qv_testkit::blend;
using qv_testkit::probe;

// Renders small component trees to an image and reads the result back, either as single pixels or
// as the bounding box of all ink. One scene puts the drawn kinds side by side at whole-pixel
// positions, so the expected colour of a pixel follows from the geometry. A second component draws
// a single path with room around it and serves both the icon checks and the malformed input. The
// fixture creates its renderer on first use and keeps it for the rest of the test, so later frames
// of a test are drawn by the same renderer.
constexpr Rgba8 kRed = "#FF0000"_rgba;
constexpr Rgba8 kGreen = "#00FF00"_rgba;
constexpr Rgba8 kBlue = "#0000FF"_rgba;
constexpr Rgba8 kWhite = "#FFFFFF"_rgba;
constexpr Rgba8 kBlack = "#000000"_rgba;

// One of each drawn kind, side by side on a transparent window.
class Scene final : public Component {
 public:
  // Positions are relative to the parent: the clipped child at -10, -10 covers 90 to 150 by 0 to
  // 60 in the window and overhangs its clip on all sides. The two children of the layer overlap
  // between 20 and 40, which is what tells a group opacity from one applied per child.
  Scene() {
    place(window, {0, 0, 200, 120});
    place(fill, {10, 10, 30, 20});
    fill.background.set(kRed);
    place(card, {50, 10, 40, 30});
    card.background.set(kGreen);
    card.border_width.set(1);
    card.border_color.set(kBlue);
    card.border_radius.set(8);
    place(clip, {100, 10, 40, 40});
    clip.clip.set(true);
    for (Property<Length>* radius : {&clip.top_left_radius, &clip.top_right_radius,
                                     &clip.bottom_left_radius, &clip.bottom_right_radius})
      radius->set(10);
    place(clipped, {-10, -10, 60, 60});
    clipped.background.set(kBlue);
    place(under_layer, {10, 50, 40, 40});
    under_layer.background.set(kWhite);
    place(layer, {10, 50, 40, 40});
    layer.opacity.set(0.6F);
    place(layer_left, {0, 0, 30, 40});
    layer_left.background.set(kRed);
    place(layer_right, {10, 0, 30, 40});
    layer_right.background.set(kRed);
    place(line, {60, 50, 24, 24});
    // The view box equals the item's size, so one path unit is one pixel. The line runs at y = 62
    // and its width of 2 fills exactly the rows 61 and 62.
    line.commands.set("M0 12 L24 12");
    line.viewbox_width.set(24);
    line.viewbox_height.set(24);
    line.stroke.set(kBlack);
    line.stroke_width.set(2);
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Scene::window>({
        node<&Scene::fill>(),
        node<&Scene::card>(),
        node<&Scene::clip>({node<&Scene::clipped>()}),
        node<&Scene::under_layer>(),
        node<&Scene::layer>({node<&Scene::layer_left>(), node<&Scene::layer_right>()}),
        node<&Scene::line>(),
    }));
    return kShape;
  }

  WindowItem window;
  RectangleItem fill;
  BorderedRectangleItem card;
  ClipItem clip;
  RectangleItem clipped;
  RectangleItem under_layer;
  OpacityItem layer;
  RectangleItem layer_left;
  RectangleItem layer_right;
  PathItem line;
};

class RendererTest : public ::testing::Test {
 protected:
  // Skipping happens here, before a test body can ask for a renderer and so load fonts.
  void SetUp() override { QV_SKIP_UNLESS_PINNED_FONTS(); }

  Image render(const std::shared_ptr<Component>& root, Size size) {
    auto image = renderer().render(root, size);
    EXPECT_TRUE(image) << image.error().message;
    return std::move(*image);
  }

  // Creates the measurer first because the renderer is constructed from it; later calls return the
  // same pair.
  Renderer& renderer() {
    if (!renderer_) {
      measurer_ = std::make_unique<PangoTextMeasurer>();
      renderer_ = std::make_unique<Renderer>(*measurer_);
    }
    return *renderer_;
  }

 private:
  // Declared first so that it is destroyed last, after the renderer that was built on it.
  std::unique_ptr<PangoTextMeasurer> measurer_;
  std::unique_ptr<Renderer> renderer_;
};

TEST_F(RendererTest, DrawsEachKindAtItsPlace) {
  const Image frame = render(std::make_shared<Scene>(), {200, 120});
  struct Probe {
    const char* what;
    Point at;
    Rgba8 expected;
  };
  // Probes sit on either side of an edge where they can: the card's border is row 10 and its
  // inside begins at row 11, and the clip ends at 50 while its child goes on to 60. An opacity of
  // 0.6 is 153 of 255, or 99 in hex. In the overlap, two separately blended children would cover 1
  // - 0.4 * 0.4 = 0.84 of the white, so the equal colour at both layer probes shows that the
  // children were merged first.
  const Probe probes[] = {
      {"the filled rectangle", {25, 20}, kRed},
      {"beside it, nothing", {45, 20}, kTransparent},
      {"the 1 px border, top row", {70, 10}, kBlue},
      {"the 1 px border, left column", {50, 25}, kBlue},
      {"inside the border", {70, 11}, kGreen},
      {"inside the border, left", {51, 25}, kGreen},
      {"the rounded corner", {50, 10}, kTransparent},
      {"the clipped child inside the clip", {120, 30}, kBlue},
      {"the child outside the clip", {98, 30}, kTransparent},
      {"the child below the clip", {120, 52}, kTransparent},
      {"the child in the clip's rounded corner", {101, 11}, kTransparent},
      {"the opacity layer, one child", {15, 70}, blend("#FF000099"_rgba, kWhite)},
      {"the opacity layer, both children: one group", {30, 70}, blend("#FF000099"_rgba, kWhite)},
      {"the centre of the stroked line, above", {72, 61}, kBlack},
      {"the centre of the stroked line, below", {72, 62}, kBlack},
      {"off the stroke", {72, 65}, kTransparent},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(probe(frame, p.at, p.expected)) << p.what;
}

TEST_F(RendererTest, AFrameIsAReadablePng) {
  const qv_testkit::TempDir dir;
  const Image frame = render(std::make_shared<Scene>(), {200, 120});
  ASSERT_TRUE(frame.write_png(dir.path() / "frame.png"));
  EXPECT_GT(std::filesystem::file_size(dir.path() / "frame.png"), 100U);

  // The parent directory doesn't exist, so the write has to fail, and the message has to name the
  // path for the reader of a log.
  const auto refused = frame.write_png(dir.path() / "missing" / "frame.png");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find((dir.path() / "missing" / "frame.png").string()),
            std::string::npos)
      << refused.error().message;
}

// One path on a 24 x 24 view box, as the icons are drawn.
class PathIcon final : public Component {
 public:
  // The box is drawn at its natural scale with a margin of 10 on every side, so a stroke that
  // leaves the box still lands in the frame and can be seen. The stroke reaches 0.9 beyond the
  // path's points: a point at 21 inks up to 21.9, and one closer than 0.9 to the edge of the view
  // box would spill over.
  explicit PathIcon(std::string data) {
    place(window, {0, 0, 44, 44});
    place(path, {10, 10, 24, 24});
    path.commands.set(std::move(data));
    path.viewbox_width.set(24);
    path.viewbox_height.set(24);
    path.stroke.set(kBlack);
    path.stroke_width.set(1.8F);
    path.stroke_line_cap.set(LineCap::round);
  }
  const ComponentShape& shape() const override {
    static const ComponentShape kShape =
        ComponentShape::build(node<&PathIcon::window>({node<&PathIcon::path>()}));
    return kShape;
  }
  WindowItem window;
  PathItem path;
};

// The inked pixels of `frame`: how many, and their bounding box.
const char* const kIconPaths[] = {
    "M4 7 L14 7 M18 7 L20 7 M16 5 A2 2 0 1 1 16 9 A2 2 0 1 1 16 5 M4 17 L6 17 M10 17 L20 17 M8 "
    "15 A2 2 0 1 1 8 19 A2 2 0 1 1 8 15",
    "M9 6 A3 3 0 0 1 15 6 L15 12 A3 3 0 0 1 9 12 Z M5 11 A7 7 0 0 0 19 11 M12 18 L12 21",
    "M12 19 L12 5 M5 12 L12 5 L19 12",
    "M12 3 L13.8 10.2 L21 12 L13.8 13.8 L12 21 L10.2 13.8 L3 12 L10.2 10.2 Z",
    "M3 12 L21 12 M12 3 C7 8 7 16 12 21 C17 16 17 8 12 3 M12 3 A9 9 0 1 1 11.99 3",
    "M5 7 L10 12 L5 17 M13 17 L19 17",
    "M14 3 L6 3 L6 21 L18 21 L18 7 Z M14 3 L14 7 L18 7",
    "M3 7 L3 18 L21 18 L21 8 L11 8 L9 5 L3 5 Z",
    "M8 8 L20 8 L20 20 L8 20 Z M4 16 L4 4 L16 4",
    "M20 6 L9 17 L4 12",
    "M6 9 L12 15 L18 9",
    "M15 6 L9 12 L15 18",
    "M9 6 L15 12 L9 18",
    "M18 6 L6 18 M6 6 L18 18",
    "M3 5 L21 5 L21 16 L3 16 Z M8 20 L16 20 M12 16 L12 20",
};

TEST_F(RendererTest, EveryIconStrokesInsideItsBox) {
  for (const char* data : kIconPaths) {
    // Malformed data draws nothing, so parsing first names the broken path instead of leaving only
    // a missing-ink failure.
    ASSERT_TRUE(parse_svg_path(data)) << data;
    const Ink ink = ink_of(render(std::make_shared<PathIcon>(data), {44, 44}), 1);
    EXPECT_GT(ink.count, 20) << data;
    // The box covers columns and rows 10 to 33, which is why the far edges are compared with 34.
    EXPECT_GE(ink.left, 10) << data;
    EXPECT_GE(ink.top, 10) << data;
    EXPECT_LT(ink.right, 34) << data;
    EXPECT_LT(ink.bottom, 34) << data;
  }
}

TEST_F(RendererTest, MalformedPathDataDrawsNothingAndIsLoggedOnce) {
  // In order: a move with one coordinate, a line with no move before it, an arc with four of its
  // seven numbers, and a letter where a number belongs.
  for (const char* data : {"M 4", "L10 10", "A2 2 0 1", "Mx"}) {
    // Created anew for each string, so the count below starts from zero, and declared before
    // `installed` so that it outlives it.
    qv_trace::CaptureSubscriber capture;
    const qv_trace::ScopedSubscriber installed(capture);
    const auto icon = std::make_shared<PathIcon>(data);
    EXPECT_EQ(ink_of(render(icon, {44, 44}), 1).count, 0) << data;
    // Draws the same icon again: the second frame has to stay empty too, but without adding a log
    // entry.
    EXPECT_EQ(ink_of(render(icon, {44, 44}), 1).count, 0) << data;
    const auto events = capture.events();
    // Fatal on failure, because the next check reads the first event.
    ASSERT_EQ(events.size(), 1U) << data;
    EXPECT_NE(events[0].field("error").value_or("").find(data), std::string::npos)
        << events[0].field("error").value_or("");
  }
}

}  // namespace
