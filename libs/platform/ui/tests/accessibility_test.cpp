// The accessibility snapshot of a window and default actions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/slots.hpp"
#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// The component the slot creates: a single text is its whole tree, so one Chip adds one node to
// the snapshot.
class Chip final : public Component {
 public:
  Chip() { label.text.set("chip"); }
  const ComponentShape& shape() const override {
    // The static local is built on the first call and then shared by all instances, since it
    // refers to members and not to objects.
    static const ComponentShape kShape = ComponentShape::build(accessible_node<&Chip::label>());
    return kShape;
  }
  SimpleTextItem label;
};

// A send button the component describes, a prompt and a caption that
// describe themselves, a chip from a slot, a text hidden by a clip of no
// size and a text the tree does not expose.
class Card final : public Component {
 public:
  Card() {
    place(window, {0, 0, 300, 100});
    place(send, {250, 10, 32, 32});
    place(prompt, {0, 0, 200, 40});
    prompt.text.set("draft");
    caption.text.set("Caption");
    hidden_text.text.set("hidden");
    private_text.text.set("private");
  }

  const ComponentShape& shape() const override {
    // The order here is the order the snapshot is checked against. The slot sits after the
    // caption, so the chip's text becomes the third node, and the send button stays last.
    static const ComponentShape kShape = ComponentShape::build(node<&Card::window>({
        accessible_node<&Card::prompt>(),
        accessible_node<&Card::caption>(),
        slot_node(0),
        node<&Card::hider>({accessible_node<&Card::hidden_text>()}),
        node<&Card::private_text>(),
        accessible_node<&Card::send>(),
    }));
    return kShape;
  }

  // Items are told apart by address. The send button's state is written out here, while the base
  // class answers for the others from the items themselves.
  AccessibleState accessible_state(std::size_t index) override {
    if (&item(index) == &send)
      return {.role = AccessibleRole::button,
              .label = "Send",
              .enabled = accessible_flag(can_send.get()),
              .has_default_action = true};
    return Component::accessible_state(index);
  }

  // The result says whether an action ran: true for the send button, and the base class's answer
  // for the other items.
  bool accessible_default_action(std::size_t index) override {
    if (&item(index) != &send)
      return Component::accessible_default_action(index);
    ++sends;
    return true;
  }

  WindowItem window;
  TextInputItem prompt;
  SimpleTextItem caption;
  ClipItem hider;
  SimpleTextItem hidden_text;
  RichTextItem private_text;
  BorderedRectangleItem send;
  Property<bool> can_send{true};
  Property<bool> show_chip;
  int sends = 0;
  ConditionalSlot<Chip> chip{[this] { return show_chip.get(); },
                             [] { return std::make_shared<Chip>(); }};

 private:
  Slot* slot(std::size_t index) override { return index == 0 ? &chip : nullptr; }
};

// Turns each node into one line so that a whole snapshot compares at once. Value, enabled and
// read_only are strings, and an empty one means that the item makes no statement. Bounds are left
// out.
std::vector<std::string> summary(const std::vector<AccessibleNode>& nodes) {
  std::vector<std::string> lines;
  for (const AccessibleNode& node : nodes) {
    const AccessibleState& s = node.state;
    lines.push_back(std::string(accessible_role_name(s.role)) + " label=" + s.label +
                    " value=" + s.value + " enabled=" + s.enabled + " read_only=" + s.read_only +
                    (s.has_default_action ? " action" : ""));
  }
  return lines;
}

TEST(Accessibility, SnapshotListsTheVisibleAccessibleItemsInTreeOrder) {
  const auto card = std::make_shared<Card>();
  // The clip has no size, so once clipping is on nothing of hidden_text can show. private_text is
  // missing for another reason: its node is not declared accessible.
  card->hider.clip.set(true);
  WindowHarness harness(card);
  // These changes come after the window exists, and no frame is asked for in between, so the
  // snapshot itself has to pick them up.
  card->show_chip.set(true);
  card->prompt.read_only.set(true);
  card->can_send.set(false);

  const std::vector<AccessibleNode> nodes = harness.window->accessibility_snapshot();
  EXPECT_EQ(summary(nodes), (std::vector<std::string>{
                                "text input label= value=draft enabled=true read_only=true",
                                "text label=Caption value= enabled= read_only=",
                                "text label=chip value= enabled= read_only=",
                                "button label=Send value= enabled=false read_only= action",
                            }));
  EXPECT_EQ(nodes.back().bounds, (Rect{250, 10, 32, 32}));
}

TEST(Accessibility, DefaultActionsRunThroughTheComponent) {
  const auto card = std::make_shared<Card>();
  WindowHarness harness(card);
  // The prompt is the first node and the send button the last, whatever lies between them.
  const std::vector<AccessibleNode> nodes = harness.window->accessibility_snapshot();
  EXPECT_TRUE(harness.window->invoke_default_action(nodes.back()));
  EXPECT_EQ(card->sends, 1);
  EXPECT_FALSE(harness.window->invoke_default_action(nodes.front())) << "a text input has none";
}

TEST(Accessibility, ANodeOfAnInstanceThatIsGoneDoesNothing) {
  const auto card = std::make_shared<Card>();
  card->show_chip.set(true);
  WindowHarness harness(card);
  const std::vector<AccessibleNode> nodes = harness.window->accessibility_snapshot();
  // nodes[2] is the chip's text, after the prompt and the caption. The condition alone changes
  // here.
  card->show_chip.set(false);
  // Taken for its effect and not its result: walking the tree again makes the slot see the false
  // condition and let go of its Chip.
  static_cast<void>(harness.window->accessibility_snapshot());
  // The node holds its item weakly, so the old snapshot neither keeps the Chip alive nor points at
  // freed memory.
  EXPECT_FALSE(nodes[2].item.lock().has_value());
  EXPECT_FALSE(harness.window->invoke_default_action(nodes[2]));
}

}  // namespace
