// Hit testing, presses, clicks, hover and cursors.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// Sends pointer events into a window and checks which touch area reacts. The board's areas write
// their events into one shared log in order of arrival, so a test can assert both who was told and
// in what sequence; pressed and hovered states are read straight from the items. Injected events
// take effect at once, while changes made to the items themselves are checked after the harness's
// loop has processed its pending work.
constexpr PointerEvent kDown{PointerButton::left, PointerEventKind::down};
constexpr PointerEvent kUp{PointerButton::left, PointerEventKind::up};
constexpr PointerEvent kMove{PointerButton::left, PointerEventKind::move};

// A background area under two overlapping siblings, a clip that shows only
// part of its child, a clip of no size, and a disabled area.
class Board final : public Component {
 public:
  // Child positions are relative to the parent. The clip shows 100 to 150 across and 0 to 50 down,
  // while its child reaches to 200 and 100. The sizeless clip holds an area as large as the window
  // and comes after most siblings, so it would take nearly every press if clipping were ignored.
  Board() {
    place(window, {0, 0, 200, 200});
    place(back, {0, 0, 200, 200});
    place(lower, {10, 10, 50, 50});
    place(upper, {30, 30, 50, 50});
    place(clip, {100, 0, 50, 50});
    clip.clip.set(true);
    place(clipped, {0, 0, 100, 100});
    place(closed, {0, 0, 0, 0});
    closed.clip.set(true);
    place(shut_in, {0, 0, 200, 200});
    place(disabled, {150, 150, 40, 40});
    disabled.enabled.set(false);
    for (const auto& [name, area] : areas()) {
      // `name` is captured by copy because the map from `areas()` lives only as long as the loop,
      // whereas the handlers run later.
      area->clicked.set_handler([this, name] { events.push_back(name + " clicked"); });
      area->pointer_event.set_handler([this, name](PointerEvent event) {
        static const std::map<PointerEventKind, std::string> kKinds = {
            {PointerEventKind::down, "down"},
            {PointerEventKind::up, "up"},
            {PointerEventKind::cancel, "cancel"},
            {PointerEventKind::move, "move"}};
        // The button is not recorded, so a right press logs the same text as a left one. `at`
        // throws for a kind missing from the table.
        events.push_back(name + " " + kKinds.at(event.kind));
      });
    }
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Board::window>({
        node<&Board::back>(),
        node<&Board::lower>(),
        node<&Board::upper>(),
        node<&Board::clip>({node<&Board::clipped>()}),
        node<&Board::closed>({node<&Board::shut_in>()}),
        node<&Board::disabled>(),
    }));
    return kShape;
  }

  std::map<std::string, TouchAreaItem*> areas() {
    return {{"back", &back},       {"lower", &lower},     {"upper", &upper},
            {"clipped", &clipped}, {"shut_in", &shut_in}, {"disabled", &disabled}};
  }

  WindowItem window;
  TouchAreaItem back;
  TouchAreaItem lower;
  TouchAreaItem upper;
  ClipItem clip;
  TouchAreaItem clipped;
  ClipItem closed;
  TouchAreaItem shut_in;
  TouchAreaItem disabled;
  std::vector<std::string> events;
};

class PointerTest : public ::testing::Test {
 protected:
  // Both events hit the same point, and nothing else happens in between.
  void click(Point at) {
    window().inject_pointer(at, kDown);
    window().inject_pointer(at, kUp);
  }
  Window& window() { return *harness.window; }

  std::shared_ptr<Board> board = std::make_shared<Board>();
  // Has to follow `board`, since members are initialized in declaration order and the harness is
  // built from it.
  WindowHarness harness{board};
};

TEST_F(PointerTest, AClickGoesToTheTopmostEnabledVisibleAreaUnderThePointer) {
  struct Case {
    Point at;
    std::string clicked;
  };
  const std::vector<Case> cases = {
      {{40, 40}, "upper"},     // overlapping siblings: the later one is on top
      {{15, 15}, "lower"},     // outside the upper sibling
      {{120, 20}, "clipped"},  // inside the clip
      {{120, 70}, "back"},     // the clipped-away part of the child
      {{170, 170}, "back"},    // a disabled area lets the press through
      {{5, 190}, "back"},      // an area inside a clip of no size is never hit
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.clicked);
    // The board is shared by all cases, so the log starts empty for each.
    board->events.clear();
    click(test.at);
    // Comparing the whole log also proves that no area underneath heard anything, and that the
    // click arrives after the release.
    EXPECT_EQ(board->events, (std::vector<std::string>{test.clicked + " down", test.clicked + " up",
                                                       test.clicked + " clicked"}));
  }
}

TEST_F(PointerTest, APressKeepsThePointerAndAReleaseOutsideIsNoClick) {
  window().inject_pointer({40, 40}, kDown);
  EXPECT_TRUE(board->upper.pressed.get());
  // This point lies in the lower area, which spans 10 to 60, but outside the upper one, which
  // starts at 30.
  window().inject_pointer({15, 15}, kMove);
  EXPECT_FALSE(board->lower.hovered.get()) << "the pressed area keeps the pointer";
  EXPECT_FALSE(board->upper.hovered.get()) << "and is hovered only while under it";
  // A second button pressed elsewhere still goes to the area holding the press; it is the second
  // "upper down" in the log.
  window().inject_pointer({15, 15}, {PointerButton::right, PointerEventKind::down});
  window().inject_pointer({190, 190}, kUp);
  EXPECT_FALSE(board->upper.pressed.get());
  EXPECT_EQ(board->events,
            (std::vector<std::string>{"upper down", "upper move", "upper down", "upper up"}));
  EXPECT_TRUE(board->back.hovered.get()) << "hover resumes after the release";
}

TEST_F(PointerTest, DeactivatingTheWindowCancelsThePress) {
  window().inject_pointer({40, 40}, kDown);
  window().set_window_active(false);
  EXPECT_FALSE(board->upper.pressed.get());
  // The press ended with the cancel, so this release reaches nobody and adds no entry.
  window().inject_pointer({40, 40}, kUp);
  EXPECT_EQ(board->events, (std::vector<std::string>{"upper down", "upper cancel"}));
}

TEST_F(PointerTest, HoverFollowsAnAreaMovingUnderAStillPointer) {
  window().inject_pointer({40, 40}, kMove);
  EXPECT_TRUE(board->upper.hovered.get());
  EXPECT_EQ(board->events, (std::vector<std::string>{"upper move"}));

  // The upper area now spans 100 to 150, which leaves the lower one as the topmost under the
  // pointer at 40, 40. No move event is logged for it.
  board->upper.x.set(100);
  harness.loop.process_pending();
  EXPECT_FALSE(board->upper.hovered.get());
  EXPECT_TRUE(board->lower.hovered.get());

  window().inject_pointer_exit();
  EXPECT_FALSE(board->lower.hovered.get());
}

TEST_F(PointerTest, TheCursorIsTheHoveredAreas) {
  board->upper.mouse_cursor.set(MouseCursor::pointer);
  window().inject_pointer({40, 40}, kMove);
  EXPECT_EQ(harness.adapter->mouse_cursor(), MouseCursor::pointer);
  // The lower area never had a cursor set, so leaving the upper one brings back the default.
  window().inject_pointer({15, 15}, kMove);
  EXPECT_EQ(harness.adapter->mouse_cursor(), MouseCursor::default_cursor);

  window().inject_pointer({40, 40}, kMove);
  board->upper.mouse_cursor.set(MouseCursor::default_cursor);
  harness.loop.process_pending();
  EXPECT_EQ(harness.adapter->mouse_cursor(), MouseCursor::default_cursor)
      << "a cursor bound to state follows it under a still pointer";
}

TEST_F(PointerTest, AnAreaDisabledDuringThePressGetsNoClick) {
  window().inject_pointer({40, 40}, kDown);
  board->upper.enabled.set(false);
  // The area still holds the press and hears the release, but being disabled it gets no click.
  window().inject_pointer({40, 40}, kUp);
  EXPECT_EQ(board->events, (std::vector<std::string>{"upper down", "upper up"}));
}

}  // namespace
