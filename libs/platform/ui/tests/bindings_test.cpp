// Properties, bindings, two-way links, change watchers and callbacks.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/property.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace {

using qv_platform::ui::Callback;
using qv_platform::ui::ChangeWatcher;
using qv_platform::ui::Property;
using qv_platform::ui::PropertyName;
using qv_platform::ui::run_change_watchers;

// d reads b and c, which both read a. With a at 1 that is 2 + 10 = 12, and with a at 3 it is 4 +
// 30 = 34.
TEST(Property, DiamondEvaluatesEachBindingOnceAndOnlyWhenRead) {
  Property<int> a{1};
  Property<int> b;
  Property<int> c;
  Property<int> d;
  int b_runs = 0;
  int c_runs = 0;
  int d_runs = 0;
  b.set_binding([&] { return ++b_runs, a.get() + 1; });
  c.set_binding([&] { return ++c_runs, a.get() * 10; });
  d.set_binding([&] { return ++d_runs, b.get() + c.get(); });

  EXPECT_EQ(d.get(), 12);
  EXPECT_EQ(d.get(), 12);
  EXPECT_EQ((std::tuple{b_runs, c_runs, d_runs}), (std::tuple{1, 1, 1}));

  // Two changes without a read between them cost one evaluation, so a value of 2 is never computed
  // with.
  a.set(2);
  a.set(3);
  EXPECT_EQ((std::tuple{b_runs, c_runs, d_runs}), (std::tuple{1, 1, 1})) << "lazy until read";
  EXPECT_EQ(d.get(), 34);
  EXPECT_EQ((std::tuple{b_runs, c_runs, d_runs}), (std::tuple{2, 2, 2}));
}

// Dependencies are collected anew on each evaluation, so a property in the branch not taken has no
// link to the binding.
TEST(Property, DependenciesAreWhatTheLastEvaluationRead) {
  Property<bool> use_left{true};
  Property<int> left{1};
  Property<int> right{2};
  Property<int> chosen;
  int runs = 0;
  chosen.set_binding([&] { return ++runs, use_left.get() ? left.get() : right.get(); });
  EXPECT_EQ(chosen.get(), 1);

  right.set(20);
  EXPECT_EQ(chosen.get(), 1);
  EXPECT_EQ(runs, 1) << "right was not read, so its change does not matter";

  use_left.set(false);
  EXPECT_EQ(chosen.get(), 20);
  // The second evaluation read right and not left, so the roles are now swapped and this change
  // marks nothing.
  left.set(10);
  EXPECT_EQ(chosen.get(), 20);
  EXPECT_EQ(runs, 2);
}

TEST(Property, EqualSetChangesNothingAndSetRemovesTheBinding) {
  Property<int> source{1};
  Property<int> bound;
  Property<int> reader;
  int reader_runs = 0;
  bound.set_binding([&] { return source.get() * 2; });
  reader.set_binding([&] { return ++reader_runs, bound.get(); });
  EXPECT_EQ(reader.get(), 2);

  source.set(1);
  EXPECT_EQ(reader.get(), 2);
  EXPECT_EQ(reader_runs, 1) << "an equal set marks nothing";

  // Setting a bound property drops its binding and still tells its readers, so reader goes from 2
  // to 7.
  bound.set(7);
  EXPECT_FALSE(bound.has_binding());
  EXPECT_EQ(reader.get(), 7);
  source.set(5);
  EXPECT_EQ(bound.get(), 7) << "the binding is gone";
  EXPECT_EQ(reader.get(), 7);
  // One run gave 2 and one gave 7. The later change of source reaches nobody, as bound no longer
  // reads it.
  EXPECT_EQ(reader_runs, 2);
}

TEST(Property, LinkMakesOneValueBothWays) {
  Property<std::string> prompt_text{"draft"};
  Property<std::string> input_text;
  Property<std::size_t> length;
  // The binding is evaluated before the link is made, so the link itself has to mark length stale.
  length.set_binding([&] { return input_text.get().size(); });
  EXPECT_EQ(length.get(), 0U);

  // The direction matters only for the starting value: the argument's "draft" wins over the empty
  // string of the caller. From then on a set on either side is seen on both.
  input_text.link(prompt_text);
  EXPECT_EQ(input_text.get(), "draft") << "the linked-to property's value is kept";
  EXPECT_EQ(length.get(), 5U) << "readers of the linking property follow the shared value";

  input_text.set("typed");
  EXPECT_EQ(prompt_text.get(), "typed");
  prompt_text.set("cleared by the shell");
  EXPECT_EQ(input_text.get(), "cleared by the shell");
  EXPECT_EQ(length.get(), 20U);

  Property<std::string> mode{"coding"};
  // A binding set on one end serves both, and a change of mode reaches input_text through the
  // shared value.
  prompt_text.set_binding([&] { return "mode " + mode.get(); });
  EXPECT_EQ(input_text.get(), "mode coding");
  mode.set("chat");
  EXPECT_EQ(input_text.get(), "mode chat");
}

TEST(Property, LinkingIntoALinkedGroupKeepsTheGroupTogether) {
  Property<int> a{1};
  Property<int> b{2};
  Property<int> c{3};
  a.link(b);
  // a already shares b's value, so c joins both of them, and setting b reaches all three.
  c.link(a);
  b.set(9);
  EXPECT_EQ((std::tuple{a.get(), b.get(), c.get()}), (std::tuple{9, 9, 9}));
  Property<int> d{4};
  // Only a is named, but b and c must come along: a link that moved a alone would leave them at 9.
  a.link(d);  // the whole group joins d
  d.set(5);
  EXPECT_EQ((std::tuple{a.get(), b.get(), c.get()}), (std::tuple{5, 5, 5}));
}

TEST(Property, BindingThatReadsItselfIsEmptyWithOneWarningNamingIt) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);

  Property<std::string> title{PropertyName{"panel_title"}};
  // The binding reads itself twice, yet one warning is expected. The value is the empty string and
  // not "x", so the result of a cyclic evaluation is discarded.
  title.set_binding([&] { return title.get() + "x" + title.get(); });
  EXPECT_EQ(title.get(), "");
  ASSERT_EQ(capture.events().size(), 1U);
  EXPECT_EQ(capture.events()[0].level, qv_trace::Level::warn);
  EXPECT_EQ(capture.events()[0].field("property"), "panel_title");

  // Through another property: the cycle is cut where it closes.
  Property<int> first{PropertyName{"first"}};
  Property<int> second{PropertyName{"second"}};
  first.set_binding([&] { return second.get() + 1; });
  second.set_binding([&] { return first.get() + 10; });
  // Reading first evaluates second, which reads first while that is still being evaluated. The
  // inner read gives 0, so second becomes 0 + 10 = 10, and first is left at 0 rather than 11.
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 10);
  ASSERT_EQ(capture.events().size(), 2U);
  EXPECT_EQ(capture.events()[1].field("property"), "first");
}

TEST(Property, StringSetterReplacesIllFormedUtf8) {
  Property<std::string> label;
  // C3 A9 is a well-formed é and stays. FF can never begin a character, and the second C3 lacks
  // its following byte, so each of the two becomes one U+FFFD.
  label.set("caf\xC3\xA9 \xFF\xC3 ok");
  EXPECT_EQ(label.get(), "café \uFFFD\uFFFD ok");
}

TEST(ChangeWatcher, RunsAfterARealChangeNeverAtCreation) {
  Property<bool> dark{false};
  Property<int> unrelated{0};
  Property<bool> scheme_dark;
  // The binding reads unrelated only to depend on it; its value comes from dark alone. That allows
  // a recomputation without a change.
  scheme_dark.set_binding([&] { return static_cast<void>(unrelated.get()), dark.get(); });
  std::vector<bool> seen;
  const ChangeWatcher<bool> watcher([&] { return scheme_dark.get(); },
                                    [&](bool value) { seen.push_back(value); });
  run_change_watchers();
  EXPECT_TRUE(seen.empty());

  unrelated.set(1);  // recomputes to the same value
  run_change_watchers();
  EXPECT_TRUE(seen.empty());

  dark.set(true);
  EXPECT_TRUE(seen.empty()) << "handlers wait for run_change_watchers";
  // Going true, false, true before the watchers run ends in a net change from false to true, so
  // the handler runs once.
  dark.set(false);
  dark.set(true);
  run_change_watchers();
  EXPECT_EQ(seen, std::vector<bool>{true}) << "one call with the latest value";

  dark.set(false);
  run_change_watchers();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The handler destroys the watcher that is calling it, so run_change_watchers has to cope with a
// watcher that vanishes during its own call.
TEST(ChangeWatcher, HandlerMayDestroyItsOwnWatcher) {
  Property<int> value{0};
  int calls = 0;
  std::unique_ptr<ChangeWatcher<int>> watcher;
  watcher = std::make_unique<ChangeWatcher<int>>([&] { return value.get(); },
                                                 [&](int) { ++calls, watcher.reset(); });
  value.set(1);
  run_change_watchers();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(watcher, nullptr);
  value.set(2);
  run_change_watchers();
  EXPECT_EQ(calls, 1);
}

// Without a handler a call gives the return type's default, false or an empty string, and a void
// callback simply returns.
TEST(Callback, NoHandlerAnswersTheEmptyValue) {
  const Callback<bool(int)> adjust;
  const Callback<std::string(std::string)> accept;
  const Callback<void()> hide;
  EXPECT_FALSE(adjust.call(1));
  EXPECT_EQ(accept.call("prompt"), "");
  hide.call();
}

TEST(Callback, NewHandlerReplacesTheOld) {
  Callback<int(int)> twice;
  twice.set_handler([](int v) { return v * 2; });
  twice.set_handler([](int v) { return v * 3; });
  EXPECT_EQ(twice.call(5), 15);
}

TEST(Callback, HandlerReplacingItselfStaysAliveUntilItReturns) {
  Callback<std::string(std::string)> callback;
  // The captured string lives in the handler; it is read after the handler
  // has been replaced, which the address sanitizer would catch were the
  // running handler freed.
  const std::string suffix = std::string(64, 'x');
  // suffix is captured by value, so the handler owns its copy. Captured by reference it would
  // outlive the handler and the test would prove nothing.
  callback.set_handler([&callback, suffix](std::string text) {
    callback.set_handler([](std::string) { return std::string("second"); });
    return text + suffix;
  });
  EXPECT_EQ(callback.call("first"), "first" + suffix);
  // The replacement takes effect from the next call; the first one still finishes with the old
  // handler's result.
  EXPECT_EQ(callback.call("again"), "second");
}

}  // namespace
