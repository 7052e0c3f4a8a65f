// The Tab chain and focus reasons of a window.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/slots.hpp"
#include "window_harness.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::testing;

// Builds a small window full of focus scopes, drives it with injected keys, pointer presses and
// activation changes, and checks which item ends up focused and which reason the handlers were
// given. Form holds the items and the tree they sit in; FormWindow puts a Form into a harness
// window, logs the focus events of five scopes and turns the focused item into a name. The chain
// test makes a new FormWindow for each case, while the FocusTest fixtures inherit one. Extra is
// what Form's conditional slot creates, so its scope can join the chain only once show_extra is
// set.
class Extra final : public Component {
 public:
  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Extra::scope>());
    return kShape;
  }
  FocusScopeItem scope;
};

// A card scope (not reached by Tab) holding a text input and scopes that are
// enabled, disabled, hidden by a zero-size clip or created by a slot, and a
// zero-size sink outside the card, as launcher windows have.
class Form final : public Component {
 public:
  Form() {
    place(window, {0, 0, 400, 300});
    place(card, {0, 0, 400, 300});
    // With both flags off the card takes focus neither from Tab nor from a press, but set_focus
    // still accepts it, which the chain case starting from the card relies on.
    card.focus_on_click.set(false);
    card.focus_on_tab_navigation.set(false);
    place(input, {0, 0, 400, 20});
    place(first, {0, 20, 400, 20});
    place(disabled, {0, 40, 400, 20});
    disabled.enabled.set(false);
    // A clip of 0x0 leaves nothing of its child visible, so hidden stays out of the chain although
    // it is 400x20 and enabled itself. One chain case resizes this clip to bring it in.
    place(hider, {0, 60, 0, 0});
    hider.clip.set(true);
    place(hidden, {0, 0, 400, 20});
    // The rows fix where the pointer tests press: y 80 to 100 is last, y 100 to 120 is no_click,
    // and below that only the card is hit.
    place(last, {0, 80, 400, 20});
    place(no_click, {0, 100, 400, 20});
    no_click.focus_on_click.set(false);
    no_click.focus_on_tab_navigation.set(false);
    place(sink, {200, 150, 0, 0});
  }

  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&Form::window>({
        node<&Form::card>({
            node<&Form::input>(),
            node<&Form::first>(),
            node<&Form::disabled>(),
            node<&Form::hider>({node<&Form::hidden>()}),
            slot_node(0),
            node<&Form::last>(),
            node<&Form::no_click>(),
        }),
        node<&Form::sink>(),
    }));
    return kShape;
  }

  WindowItem window;
  FocusScopeItem card;
  TextInputItem input;
  FocusScopeItem first;
  FocusScopeItem disabled;
  ClipItem hider;
  FocusScopeItem hidden;
  FocusScopeItem last;
  FocusScopeItem no_click;
  FocusScopeItem sink;
  Property<bool> show_extra;
  // The condition reads show_extra through this, so the property is declared first and is already
  // constructed when the slot is.
  ConditionalSlot<Extra> extra{[this] { return show_extra.get(); },
                               [] { return std::make_shared<Extra>(); }};

 private:
  // Index 0 pairs with slot_node(0) in the shape, which puts the slot's scope between hider and
  // last in tree order.
  Slot* slot(std::size_t index) override { return index == 0 ? &extra : nullptr; }
};

std::string reason_name(FocusReason reason) {
  static const std::map<FocusReason, std::string> kNames = {
      {FocusReason::programmatic, "programmatic"},
      {FocusReason::tab_forward, "tab forward"},
      {FocusReason::tab_backward, "tab backward"},
      {FocusReason::click, "click"},
      {FocusReason::window_activation, "window activation"},
  };
  // at() throws for a reason missing from the map, so a new enumerator fails the test instead of
  // being logged under a blank name.
  return kNames.at(reason);
}

// A form in a window, with a log of what its scopes' focus handlers see.
struct FormWindow {
  // Runs after the member initialisers, so form and log already exist. The input, the card and the
  // disabled scope get no logging handler, so their focus changes never show in log.
  FormWindow() {
    const std::map<std::string, FocusScopeItem*> scopes = {{"first", &form->first},
                                                           {"last", &form->last},
                                                           {"sink", &form->sink},
                                                           {"hidden", &form->hidden},
                                                           {"no_click", &form->no_click}};
    for (const auto& [name, scope] : scopes) {
      // The name is captured by copy because the scopes map ends with the constructor. Capturing
      // this ties the handlers to this object's address, so a FormWindow must stay where it was
      // built.
      scope->focus_gained.set_handler([this, name](FocusReason reason) {
        log.push_back(name + " gained, " + reason_name(reason));
      });
      scope->focus_lost.set_handler([this, name](FocusReason reason) {
        log.push_back(name + " lost, " + reason_name(reason));
      });
    }
  }

  // The focused item by name ("" for none).
  std::string focused() {
    const std::optional<ItemRef> item = harness.window->focused_item();
    if (!item)
      return "";
    Item* const focused = &item->item();
    const std::map<Item*, std::string> names = {
        {&form->input, "input"},      {&form->first, "first"},   {&form->last, "last"},
        {&form->sink, "sink"},        {&form->hidden, "hidden"}, {&form->no_click, "no_click"},
        {&form->disabled, "disabled"}};
    if (const auto found = names.find(focused); found != names.end())
      return found->second;
    // The slot's scope has no fixed address to list in the map above, so it is compared
    // separately, and only if the slot holds an instance. A focused item known to neither, such as
    // the card, comes back as "other".
    const auto extra = form->extra.instance_if_present();
    return extra && focused == &extra->scope ? "extra" : "other";
  }

  // Declared before harness, whose initialiser takes it.
  std::shared_ptr<Form> form = std::make_shared<Form>();
  WindowHarness harness{form};
  std::vector<std::string> log;
};

// Inheriting FormWindow lets the test bodies use form, harness, log and focused() directly, and
// each test starts with a new form and an empty log.
class FocusTest : public ::testing::Test, protected FormWindow {};

struct ChainCase {
  const char* name;
  std::function<void(Form&)> setup;
  // A pointer to member, because the table is built before any Form exists; each case applies it
  // to the form of its own session.
  FocusScopeItem Form::*start;
  bool forward;
  // The focused name after each key press. Its length also decides how many times Tab is pressed,
  // so an entry past the end of the chain tests the wrap.
  std::vector<std::string> expected;
};

TEST(FocusChain, TabWalksTheChainInTreeOrderAndWraps) {
  // Tree order gives the default chain input, first, last, sink. Forward from first that is last,
  // sink, then around to input, first and last again; backward it is input, then around to sink,
  // last and first. With show_extra set, extra comes between first and last.
  const std::vector<ChainCase> cases = {
      {"forward, skipping the disabled, hidden and absent",
       [](Form&) {},
       &Form::first,
       true,
       {"last", "sink", "input", "first", "last"}},
      {"backward", [](Form&) {}, &Form::first, false, {"input", "sink", "last", "first"}},
      {"a scope created by a slot joins in tree order",
       [](Form& form) { form.show_extra.set(true); },
       &Form::first,
       true,
       {"extra", "last", "sink", "input", "first", "extra"}},
      {"a clip that opens shows its scope",
       [](Form& form) {
         // At 400x20 the clip now shows its child, so Tab from first reaches hidden before last.
         place(form.hider, {0, 60, 400, 20});
       },
       &Form::first,
       true,
       {"hidden", "last"}},
      {"a scope that is enabled joins",
       [](Form& form) { form.disabled.enabled.set(true); },
       &Form::last,
       false,
       {"disabled", "first"}},
      {"from a scope outside the chain, the next after it in tree order",
       [](Form&) {},
       &Form::card,
       true,
       {"input", "first"}},
  };
  for (const ChainCase& test : cases) {
    SCOPED_TRACE(test.name);
    FormWindow session;
    // The setup changes the tree before the focus is placed, so the walk starts from the final
    // chain.
    test.setup(*session.form);
    ASSERT_TRUE(session.harness.window->set_focus(*session.form, (*session.form).*test.start));
    std::vector<std::string> visited;
    for (std::size_t i = 0; i < test.expected.size(); ++i) {
      session.harness.window->inject_key(test.forward ? key(key_text::kTab)
                                                      : shifted(key_text::kTab));
      visited.push_back(session.focused());
    }
    EXPECT_EQ(visited, test.expected);
  }
}

TEST_F(FocusTest, HandlersSeeTheReasonOfEachMove) {
  harness.window->set_focus(*form, form->first);
  harness.window->inject_key(key(key_text::kTab));
  harness.window->inject_key(shifted(key_text::kTab));
  // Deactivating the window takes the focus from first and activating it gives it back, both with
  // the window activation reason; the window remembers the item in between.
  harness.window->set_window_active(false);
  harness.window->set_window_active(true);
  // y 85 lies in the row of last, which takes focus on click by default.
  harness.window->inject_pointer({10, 85}, {PointerButton::left, PointerEventKind::down});
  EXPECT_EQ(log, (std::vector<std::string>{
                     "first gained, programmatic",
                     "first lost, tab forward",
                     "last gained, tab forward",
                     "last lost, tab backward",
                     "first gained, tab backward",
                     "first lost, window activation",
                     "first gained, window activation",
                     "first lost, click",
                     "last gained, click",
                 }));
  EXPECT_TRUE(form->last.has_focus.get());
  EXPECT_FALSE(form->first.has_focus.get());
}

TEST_F(FocusTest, APressFocusesOnlyAScopeThatTakesFocusOnClick) {
  harness.window->set_focus(*form, form->first);
  // Drops the entry from the set_focus above, so an empty log later proves that neither press even
  // moved the focus away and back.
  log.clear();

  harness.window->inject_pointer({10, 105}, {PointerButton::left, PointerEventKind::down});
  EXPECT_EQ(focused(), "first") << "focus on click is off for no_click";
  // y 200 is below every row, so only the card lies under the pointer.
  harness.window->inject_pointer({10, 200}, {PointerButton::left, PointerEventKind::down});
  EXPECT_EQ(focused(), "first") << "nor does the card take it";
  EXPECT_TRUE(log.empty());

  harness.window->inject_pointer({10, 5}, {PointerButton::left, PointerEventKind::down});
  EXPECT_EQ(focused(), "input") << "text inputs take focus on click";
  EXPECT_TRUE(form->input.has_focus.get());
}

TEST_F(FocusTest, MovesWhileInactiveWaitForActivation) {
  harness.window->set_focus(*form, form->first);
  harness.window->set_window_active(false);
  log.clear();
  // The window is inactive, so the move is only remembered: no handler runs and has_focus stays
  // false. On activation last alone reports a gain, since first already lost its focus when the
  // window was deactivated.
  harness.window->set_focus(*form, form->last);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(form->last.has_focus.get());
  harness.window->set_window_active(true);
  EXPECT_EQ(log, (std::vector<std::string>{"last gained, window activation"}));
}

TEST_F(FocusTest, ItemsThatTakeNoFocusAreRefused) {
  EXPECT_FALSE(harness.window->set_focus(*form, form->disabled));
  EXPECT_FALSE(harness.window->set_focus(*form, form->window));
  // A second Form of the same type: its first is focusable, but it does not belong to the
  // component passed with it, so the call is refused.
  Form stranger_items;
  EXPECT_FALSE(harness.window->set_focus(*form, stranger_items.first));
  EXPECT_EQ(focused(), "");
}

TEST_F(FocusTest, AFocusLostHandlerThatMovesFocusHasTheLastWord) {
  harness.window->set_focus(*form, form->sink);
  // Sets the focus again from inside a focus change. Moving from sink to last runs this handler,
  // whose own move to first must win, and last must not be left with has_focus set by the outer
  // call.
  form->sink.focus_lost.set_handler(
      [this](FocusReason) { harness.window->set_focus(*form, form->first); });
  harness.window->set_focus(*form, form->last);
  EXPECT_EQ(focused(), "first");
  EXPECT_FALSE(form->last.has_focus.get());
  EXPECT_TRUE(form->first.has_focus.get());
}

}  // namespace
