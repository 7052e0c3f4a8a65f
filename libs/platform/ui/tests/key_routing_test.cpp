// Where a key goes: the focused item's handler, its own handling, then the
// enclosing focus scopes outwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/keys.hpp"
#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// outer scope > middle scope > text input, each handler logging the keys it
// sees and accepting one key of its own.
class Nest final : public Component {
 public:
  // Nests a text input and a button scope inside two focus scopes, gives all four a handler that
  // logs its name and accepts a single key text, and injects keys to see how far each one travels.
  // The order of names in seen is the route: focused item first, then outwards until something
  // accepts. The table covers ordinary routing, and the later tests cover a disabled scope, Tab
  // and a window without focus. Cases share one Nest, so its text and log are reset before each.
  Nest() {
    place(window, {0, 0, 200, 100});
    place(outer, {0, 0, 200, 100});
    place(middle, {0, 0, 200, 100});
    place(input, {0, 0, 200, 20});
    place(button, {0, 40, 20, 20});
    // Leaves only input and button in the Tab chain, in that order, which the Tab tests rely on.
    // Both scopes still take part in key routing.
    outer.focus_on_tab_navigation.set(false);
    middle.focus_on_tab_navigation.set(false);
    handle(outer, "outer", key_text::kEscape);
    handle(middle, "middle", "m");
    handle(input, "input", "h");
    handle(button, "button", key_text::kSpace);
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Nest::window>({
        node<&Nest::outer>({node<&Nest::middle>({node<&Nest::input>(), node<&Nest::button>()})}),
    }));
    return kShape;
  }

  WindowItem window;
  FocusScopeItem outer;
  FocusScopeItem middle;
  TextInputItem input;
  FocusScopeItem button;
  std::vector<std::string> seen;

 private:
  template <class WithKeys>
  void handle(WithKeys& item, std::string name, std::string_view accepted) {
    // The lambda keeps accepted as a view, so the text passed in must outlive the handler. Only
    // the text is compared, not the modifiers, which is why middle also accepts Control with m.
    item.key_pressed.set_handler([this, name, accepted](const KeyEvent& event) {
      seen.push_back(name);
      return event.text == accepted ? EventResult::accept : EventResult::reject;
    });
  }
};

struct RoutingCase {
  const char* name;
  TextInputItem* focus_input;  // else the button scope has the focus
  KeyEvent event;
  std::vector<std::string> seen;
  std::string text_after;
};

TEST(KeyRouting, KeysTravelOutwardsUntilOneAccepts) {
  const auto nest = std::make_shared<Nest>();
  // The input's own handling comes between its handler and the scopes: for x the handler rejects,
  // the input types it, and middle never sees the key. Control with m is not typed, so it goes on
  // to middle, which accepts it.
  const std::vector<RoutingCase> cases = {
      {"the input's handler accepts", &nest->input, key("h"), {"input"}, ""},
      {"the input consumes typed text", &nest->input, key("x"), {"input"}, "x"},
      {"a scope two levels up accepts",
       &nest->input,
       key(key_text::kEscape),
       {"input", "middle", "outer"},
       ""},
      {"nobody accepts", &nest->input, key(key_text::kPageDown), {"input", "middle", "outer"}, ""},
      {"the middle scope accepts what the input rejects",
       &nest->input,
       with_control("m"),
       {"input", "middle"},
       ""},
      {"a focused scope's handler comes first", nullptr, key(key_text::kSpace), {"button"}, ""},
      {"then its enclosing scopes", nullptr, key("m"), {"button", "middle"}, ""},
  };
  for (const RoutingCase& test : cases) {
    SCOPED_TRACE(test.name);
    WindowHarness harness(nest);
    nest->input.text.set("");
    nest->seen.clear();
    if (test.focus_input != nullptr)
      ASSERT_TRUE(harness.window->set_focus(*nest, nest->input));
    else
      ASSERT_TRUE(harness.window->set_focus(*nest, nest->button));
    harness.window->inject_key(test.event);
    EXPECT_EQ(nest->seen, test.seen);
    EXPECT_EQ(nest->input.text.get(), test.text_after);
  }
}

TEST(KeyRouting, DisabledScopesAreSkippedAndAnUnacceptedTabMovesFocus) {
  const auto nest = std::make_shared<Nest>();
  WindowHarness harness(nest);
  harness.window->set_focus(*nest, nest->input);
  // Disabling middle takes only its own handler off the route. The input inside it keeps the focus
  // and still sees the key first, then outer does.
  nest->middle.enabled.set(false);
  harness.window->inject_key(key(key_text::kEscape));
  EXPECT_EQ(nest->seen, (std::vector<std::string>{"input", "outer"}));

  nest->seen.clear();
  // No handler accepts Tab, so after input and outer have rejected it the window moves the focus
  // on to button, the next in the chain.
  harness.window->inject_key(key(key_text::kTab));
  EXPECT_EQ(nest->seen, (std::vector<std::string>{"input", "outer"}));
  EXPECT_TRUE(nest->button.has_focus.get()) << "Tab is never typed; it moves on";
  EXPECT_EQ(nest->input.text.get(), "");
}

TEST(KeyRouting, WithoutAFocusedItemOnlyTabDoesAnything) {
  const auto nest = std::make_shared<Nest>();
  WindowHarness harness(nest);
  // With nothing focused the route is empty, so not even the handler that accepts h is called.
  harness.window->inject_key(key("h"));
  EXPECT_TRUE(nest->seen.empty());
  harness.window->inject_key(key(key_text::kTab));
  EXPECT_TRUE(nest->input.has_focus.get()) << "the first of the chain";
}

}  // namespace
