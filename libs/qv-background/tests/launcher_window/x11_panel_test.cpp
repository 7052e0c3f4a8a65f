// The side panel in a real X11 window under a private Xvfb, drawn with pango:
// every row kind's colours in both schemes, and right-to-left titles and
// labels set inside their boxes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "launcher_window/x11_launcher_fixture.hpp"
#include "qv_background/launcher_window/panel_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;
using namespace std::chrono_literals;
using qv_testkit::blend;
using qv_testkit::probe;

// The kind doubles as the key, so two rows of one kind share a key. Designated initialisers run in
// order, which means `key` copies the string before `kind` moves it away; the other way round the
// key would be taken from a moved-from string.
PanelRow labelled_row(std::string kind, std::string label, bool checked) {
  return {.detail = "",
          .key = kind,
          .kind = std::move(kind),
          .label = std::move(label),
          .tone = "",
          .value = "",
          .checked = checked,
          .enabled = true,
          .highlighted = false};
}

class X11Panel : public X11LauncherFixture {
 protected:
  // Sets the title and rows before active_panel, so the panel already has its content when it
  // opens. The panel is "agents" whatever title is passed.
  void open(std::vector<PanelRow> rows, std::string title) {
    properties().panel_title.set(std::move(title));
    properties().panel_rows.set(make_row_model(std::move(rows)));
    properties().active_panel.set("agents");
    pump();
    // Let any knob finish its slide.
    clock.advance(1s);
    pump();
  }
  // Rows are instances of the root's subtree 9, in the order given to open(). A change in the
  // generated tree means changing the index and the class name together.
  std::shared_ptr<InnerComponent_panelrowitem_218> row(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_panelrowitem_218>(
        window->root().subtree(9, index).value());
  }
  // Goes through the row's content component to the part in `slot`. Which slot holds what depends
  // on the generated tree: the check box is slot 0 and the switch slot 3.
  template <class Part>
  std::shared_ptr<Part> part(std::size_t index, std::size_t slot) {
    const auto content =
        std::dynamic_pointer_cast<InnerComponent_empty_44>(row(index)->subtree(1, 0).value());
    return std::dynamic_pointer_cast<Part>(content->subtree(slot, 0).value());
  }
};

struct PanelScheme {
  bool dark;
  ui::Rgba8 card, accent, glyph, hairline, overlay;
};
// The hairline and overlay are translucent and are blended over the card before comparing. In the
// dark scheme the hairline's alpha 0x17 is 23/255, which gives about (48, 48, 50).
const PanelScheme kPanelSchemes[] = {
    {true, "#1B1B1E"_rgba, "#8B9BFF"_rgba, "#111113"_rgba, "#FFFFFF17"_rgba, "#FFFFFF0D"_rgba},
    {false, "#FFFFFF"_rgba, "#4453CF"_rgba, "#FFFFFF"_rgba, "#00000014"_rgba, "#0000000A"_rgba},
};

TEST_F(X11Panel, EveryRowKindInBothSchemes) {
  PanelRow lit = labelled_row("navigate", "Workspace", false);
  lit.highlighted = true;
  // The order matters, as the checks below pick rows by index: 0 is the check, 1 the divider, 2
  // the switch, 3 the highlighted row and 6 the plain stepper.
  std::vector<PanelRow> rows{
      labelled_row("check", "Claude", true),     labelled_row("divider", "", false),
      labelled_row("switch", "Sandbox", true),   lit,
      labelled_row("radio", "One", false),       labelled_row("count", "Agents", true),
      labelled_row("stepper", "Retries", false), labelled_row("cycle", "Mode", false)};
  open(rows, "Agents");
  for (const PanelScheme& scheme : kPanelSchemes) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    set_theme(scheme.dark);
    const ui::Rect box = bounds_of(part<InnerComponent_rectangle_45>(0, 0)->box);
    EXPECT_TRUE(probe(frame(), {box.x + 13, box.y + 13}, scheme.accent)) << "mark fill";
    // A small area is searched, not one point, because a thin glyph has soft edges and only some
    // pixels reach its full colour.
    EXPECT_TRUE(any_near({box.x + 5, box.y + 8, 4, 4}, scheme.glyph)) << "check glyph";

    const ui::Rect divider = bounds_of(row(1)->row_item.background);
    EXPECT_TRUE(
        probe(frame(), {divider.x + 40, divider.y + 5}, blend(scheme.hairline, scheme.card)))
        << "divider at y 5";
    // Three pixels below the line the bare card shows again, so the divider is a line and not a
    // filled row.
    EXPECT_TRUE(probe(frame(), {divider.x + 40, divider.y + 8}, scheme.card));

    const ui::Rect track = bounds_of(part<InnerComponent_rectangle_67>(2, 3)->track);
    EXPECT_TRUE(probe(frame(), {track.x + 5, track.y + 8}, scheme.accent)) << "track";
    // The switch is on, so its knob rests at 14 and x + 20 falls on it, while x + 5 is still
    // uncovered track. This relies on open() having let the slide finish.
    EXPECT_TRUE(probe(frame(), {track.x + 20, track.y + 8}, "#FFFFFF"_rgba)) << "knob at 14";

    const ui::Rect highlighted = bounds_of(row(3)->row_item.background);
    EXPECT_TRUE(probe(frame(), {highlighted.x + highlighted.width - 4, highlighted.y + 16},
                      blend(scheme.overlay, scheme.card)))
        << "highlighted row";
    const ui::Rect plain = bounds_of(row(6)->row_item.background);
    // The same offsets as in the highlighted row, near the right end and away from the content,
    // must show plain card here. That proves the overlay belongs to the highlighted row alone.
    EXPECT_TRUE(probe(frame(), {plain.x + plain.width - 4, plain.y + 16}, scheme.card));
  }
}

TEST_F(X11Panel, RightToLeftTitleAndLabelsStayInTheirBoxes) {
  set_theme(true);
  const ui::Rgba8 card = "#1B1B1E"_rgba;
  open({labelled_row("check", "\u0627\u0644\u0648\u0643\u0644\u0627\u0621", true),
        labelled_row("navigate", "\u0627\u0644\u0625\u0639\u062F\u0627\u062F\u0627\u062A", false)},
       "\u05E1\u05D5\u05DB\u05E0\u05D9\u05DD");
  const auto header =
      std::dynamic_pointer_cast<InnerComponent_empty_207>(window->root().subtree(8, 0).value());
  const ui::Rect title = bounds_of(header->title);
  EXPECT_GT(ink(title, card), 0) << "the Hebrew title is drawn";
  // Looks at the 4 columns just before the title's box, where right-to-left text aligned wrongly
  // would spill out.
  EXPECT_EQ(ink({title.x - 4, title.y, 4, title.height}, card), 0) << "nothing left of it";
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto content =
        std::dynamic_pointer_cast<InnerComponent_empty_44>(row(i)->subtree(1, 0).value());
    const ui::Rect label = bounds_of(content->label);
    EXPECT_GT(ink(label, card), 0) << "the Arabic label is drawn";
    // The bands of 10 on either side hold only card, while the ink check above makes sure there is
    // a label to spill.
    EXPECT_EQ(ink({label.x - 10, label.y, 10, label.height}, card), 0) << "nothing left of it";
    EXPECT_EQ(ink({label.x + label.width, label.y, 10, label.height}, card), 0)
        << "nothing right of it";
  }
}

}  // namespace
