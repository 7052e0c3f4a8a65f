// Scroller offsets: held within range when sizes change, moved by the wheel
// and by drags.

#include <gtest/gtest.h>

#include <memory>

#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// A 204-high scroller over content whose height the test sets, with a touch
// area on the content.
class Pane final : public Component {
 public:
  // The scroller shows window rows 50 to 254. Its `viewport_height` is the height of the content,
  // not of the visible part, and is bound to `content_height` so that a test resizes the content
  // by setting one property.
  Pane() {
    place(window, {0, 0, 100, 300});
    place(scroller, {0, 50, 100, 204});
    scroller.viewport_width.set(100);
    scroller.viewport_height.set_binding([this] { return content_height.get(); });
    place(row, {0, 0, 100, 20});
    row.clicked.set_handler([this] { ++row_clicks; });
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape =
        ComponentShape::build(node<&Pane::window>({node<&Pane::scroller>({node<&Pane::row>()})}));
    return kShape;
  }

  WindowItem window;
  ScrollerItem scroller;
  TouchAreaItem row;
  Property<Length> content_height{1000};
  int row_clicks = 0;
};

class ScrollerTest : public ::testing::Test {
 protected:
  // Zero at the top and negative further down; the lowest value is the visible height minus the
  // content height.
  [[nodiscard]] Length offset() const { return pane->scroller.viewport_y.get(); }

  std::shared_ptr<Pane> pane = std::make_shared<Pane>();
  WindowHarness harness{pane};
};

TEST_F(ScrollerTest, OffsetSettlesWithinRangeWhenTheContentShrinks) {
  // Set directly, the offset may be out of range until the loop runs, and it settles at 204 - 1000
  // = -796.
  pane->scroller.viewport_y.set(-800);
  harness.loop.process_pending();
  EXPECT_EQ(offset(), -796) << "1,000 of content in 204 scrolls at most 796";

  pane->content_height.set(300);
  harness.loop.process_pending();
  // 204 - 300 = -96, so the old offset would have shown empty space below the content.
  EXPECT_EQ(offset(), -96);

  pane->content_height.set(150);
  harness.loop.process_pending();
  EXPECT_EQ(offset(), 0) << "content that fits does not scroll";
}

TEST_F(ScrollerTest, TheWheelScrollsWithinRange) {
  harness.window->inject_wheel({50, 100}, {0, -500});
  EXPECT_EQ(offset(), -500);
  harness.window->inject_wheel({50, 100}, {0, -500});
  // The sum would be -1000; the wheel stops at the limit at once, without the loop having to run.
  EXPECT_EQ(offset(), -796);
  harness.window->inject_wheel({50, 20}, {0, 300});
  EXPECT_EQ(offset(), -796) << "the pointer is not over the scroller";

  pane->scroller.interactive.set(false);
  harness.window->inject_wheel({50, 100}, {0, 300});
  // An interactive scroller would have moved to -496.
  EXPECT_EQ(offset(), -796);
}

TEST_F(ScrollerTest, ADragOnTheViewportScrollsAndThePlacementFollows) {
  // The press lands 150 down the content, well below the 20-high row, and the two moves add up to
  // 100 upwards.
  harness.window->inject_pointer({50, 200}, {PointerButton::left, PointerEventKind::down});
  harness.window->inject_pointer({50, 140}, {PointerButton::left, PointerEventKind::move});
  harness.window->inject_pointer({50, 100}, {PointerButton::left, PointerEventKind::move});
  harness.window->inject_pointer({50, 100}, {PointerButton::left, PointerEventKind::up});
  EXPECT_EQ(offset(), -100);

  // The row now spans window rows 40 to 60. A click at 45 is within the row but above the
  // scroller's top at 50, so it is cut off, while 55 is inside both.
  pane->scroller.viewport_y.set(-10);
  harness.window->inject_pointer({50, 45}, {PointerButton::left, PointerEventKind::down});
  harness.window->inject_pointer({50, 45}, {PointerButton::left, PointerEventKind::up});
  EXPECT_EQ(pane->row_clicks, 0) << "the row's top 10 are scrolled out of the viewport";
  harness.window->inject_pointer({50, 55}, {PointerButton::left, PointerEventKind::down});
  harness.window->inject_pointer({50, 55}, {PointerButton::left, PointerEventKind::up});
  EXPECT_EQ(pane->row_clicks, 1);
}

}  // namespace
