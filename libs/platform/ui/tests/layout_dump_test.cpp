// The layout dump: every shown item with its kind and window rectangle, the
// accessible ones with their labels, the hidden ones left out.

#include "qv_platform/ui/layout_dump.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "qv_platform/ui/component.hpp"

namespace {

using namespace qv_platform::ui;

// Lays out a small panel without showing a window and compares its whole layout dump with the
// expected JSON text. The shape decides which items are accessible, accessible_state() supplies
// the button's role and label, and a zero-sized clip holds a label that must not appear.
class Panel final : public Component {
 public:
  Panel() {
    window.width.set(200);
    window.height.set(100);
    button.x.set(10);
    button.y.set(20);
    button.width.set(32);
    button.height.set(32);
    caption.x.set(4);
    caption.y.set(6);
    caption.width.set(20);
    caption.height.set(14);
    caption.text.set("Go \"now\"");
    folded.clip.set(true);  // zero-sized: what it holds is hidden
    hidden_label.text.set("hidden");
  }
  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Panel::window>({
        accessible_node<&Panel::button>({accessible_node<&Panel::caption>()}),
        node<&Panel::folded>({accessible_node<&Panel::hidden_label>()}),
    }));
    return kShape;
  }
  AccessibleState accessible_state(std::size_t index) override {
    // Compares addresses, so it holds whatever index the shape gives the button. Other items fall
    // back to the base class, which labels the caption with its text.
    if (&item(index) == &button)
      return {.role = AccessibleRole::button, .label = "Options"};
    return Component::accessible_state(index);
  }

  WindowItem window;
  BorderedRectangleItem button;
  SimpleTextItem caption;
  ClipItem folded;
  SimpleTextItem hidden_label;
};

TEST(LayoutDump, ListsShownItemsWithRectanglesKindsAndLabels) {
  // Positions are in window coordinates: the caption at 4,6 inside the button at 10,20 comes out
  // at 14,26. The empty clip itself is still listed.
  EXPECT_EQ(layout_dump(std::make_shared<Panel>()),
            R"([{"kind":"window","x":0.0,"y":0.0,"width":200.0,"height":100.0},)"
            R"({"kind":"bordered rectangle","x":10.0,"y":20.0,"width":32.0,"height":32.0,)"
            R"("label":"Options"},)"
            R"({"kind":"simple text","x":14.0,"y":26.0,"width":20.0,"height":14.0,)"
            R"("label":"Go \"now\""},)"
            R"({"kind":"clip","x":0.0,"y":0.0,"width":0.0,"height":0.0}])");
}

}  // namespace
