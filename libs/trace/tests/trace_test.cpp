/*
 * Exercises the tracing macros against a capturing subscriber, and checks level names and value
 * text directly. The capture tests install a CaptureSubscriber through a ScopedSubscriber, emit
 * events and spans, then inspect what was recorded. The current subscriber is shared by all
 * threads, so these tests rely on scope to uninstall it, and the first test asserts that none is
 * installed when it starts.
 */
#include "qv_trace/trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "qv_trace/capture.hpp"

namespace qv_trace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts how often an argument was evaluated, to prove laziness.
std::string counted(int& evaluations, std::string text) {
  ++evaluations;
  return text;
}

TEST(Trace, WithoutSubscriberNothingIsBuilt) {
  ASSERT_EQ(current_subscriber(), nullptr);
  int evaluations = 0;
  // If the macros evaluated their arguments eagerly, this line and the next would leave the
  // counter at 3.
  QV_INFO("qv_test", counted(evaluations, "message"), {"key", counted(evaluations, "value")});
  QV_SPAN(span, Level::info, "qv_test", "work", {"key", counted(evaluations, "value")});
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(span.is_recorded());
}

TEST(Trace, CaptureRecordsLevelTargetMessageAndFields) {
  CaptureSubscriber capture;
  // Declared after the capture so that it is destroyed first, while the subscriber it installed
  // still exists.
  const ScopedSubscriber installed(capture);
  const std::string label = "com.example.agent";
  // The fields cover text, signed, unsigned, floating-point and boolean values. They are compared
  // below as typed values, and the last four also through the text that field() returns.
  QV_ERROR("qv_core::autostart", "launchctl failed: " + label, {"label", label}, {"status", -3},
           {"bytes", std::size_t{42}}, {"ratio", 0.5}, {"loaded", true});
  QV_TRACE("qv_core::autostart", "no fields");

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  const CapturedEvent& first = events[0];
  EXPECT_EQ(first.level, Level::error);
  EXPECT_EQ(first.target, "qv_core::autostart");
  EXPECT_EQ(first.message, "launchctl failed: com.example.agent");
  EXPECT_THAT(first.fields, ElementsAre(CapturedField{"label", label}, CapturedField{"status", -3},
                                        CapturedField{"bytes", 42u}, CapturedField{"ratio", 0.5},
                                        CapturedField{"loaded", true}));
  EXPECT_EQ(first.field("status"), "-3");
  EXPECT_EQ(first.field("bytes"), "42");
  EXPECT_EQ(first.field("ratio"), "0.5");
  EXPECT_EQ(first.field("loaded"), "true");
  EXPECT_EQ(first.field("absent"), std::nullopt);
  EXPECT_THAT(events[1].fields, IsEmpty());
  EXPECT_EQ(events[1].level, Level::trace);
}

TEST(Trace, FilteredEventsAreNotBuilt) {
  CaptureSubscriber capture(Level::info);
  const ScopedSubscriber installed(capture);
  int evaluations = 0;
  // Debug lies beyond the info cap, so this message is never built and only the warning raises the
  // counter.
  QV_DEBUG("qv_test", counted(evaluations, "hidden"));
  QV_WARN("qv_test", counted(evaluations, "shown"));
  EXPECT_EQ(evaluations, 1);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "shown");
}

TEST(Trace, EventsCarryTheEnclosingSpansOutermostFirst) {
  CaptureSubscriber capture;
  const ScopedSubscriber installed(capture);
  {
    QV_SPAN(outer, Level::info, "qv_test", "install", {"unit", "qv.service"});
    QV_INFO("qv_test", "in outer");
    {
      QV_SPAN(inner, Level::debug, "qv_test", "write_unit");
      QV_INFO("qv_test", "in inner");
      EXPECT_EQ(capture.open_spans(), 2u);
    }
    // The inner span left the stack when its block ended, so this event carries "install" alone.
    QV_INFO("qv_test", "back in outer");
  }
  QV_INFO("qv_test", "outside");

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_THAT(events[0].span_names(), ElementsAre("install"));
  EXPECT_THAT(events[1].span_names(), ElementsAre("install", "write_unit"));
  EXPECT_THAT(events[2].span_names(), ElementsAre("install"));
  EXPECT_THAT(events[3].span_names(), IsEmpty());
  EXPECT_THAT(events[1].spans[0].fields, ElementsAre(CapturedField{"unit", "qv.service"}));
  // Entered names remain listed after their spans close, whereas open_spans falls back to zero.
  EXPECT_THAT(capture.entered_spans(), ElementsAre("install", "write_unit"));
  EXPECT_EQ(capture.open_spans(), 0u);
}

TEST(Trace, FilteredSpanIsNotEntered) {
  CaptureSubscriber capture(Level::info);
  const ScopedSubscriber installed(capture);
  // A refused span is never pushed on the stack, so the event below, which passes the info cap,
  // carries no spans.
  QV_SPAN(span, Level::trace, "qv_test", "noisy");
  QV_INFO("qv_test", "event");
  EXPECT_FALSE(span.is_recorded());
  EXPECT_THAT(capture.events().at(0).span_names(), IsEmpty());
}

TEST(Trace, SpanStacksBelongToTheirThread) {
  CaptureSubscriber capture;
  const ScopedSubscriber installed(capture);
  QV_SPAN(span, Level::info, "qv_test", "main_thread_work");
  // The worker reaches the same subscriber but has its own empty span stack, so the span open on
  // the main thread must not appear. Joining first guarantees that the event is recorded before it
  // is read.
  std::thread([] { QV_INFO("qv_test", "from worker"); }).join();
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].span_names(), IsEmpty());
}

TEST(Trace, ScopedSubscriberRestoresThePreviousOne) {
  CaptureSubscriber outer;
  const ScopedSubscriber outer_installed(outer);
  {
    CaptureSubscriber inner;
    const ScopedSubscriber inner_installed(inner);
    QV_INFO("qv_test", "to inner");
    EXPECT_EQ(inner.events().size(), 1u);
  }
  QV_INFO("qv_test", "to outer");
  // A count of one also shows that "to inner" went to the inner subscriber alone: installing
  // replaces the current subscriber rather than adding to it.
  ASSERT_EQ(outer.events().size(), 1u);
  EXPECT_EQ(outer.events()[0].message, "to outer");
}

TEST(Level, NamesAndParsing) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::error, "ERROR"}, {Level::warn, "WARN"},   {Level::info, "INFO"},
      {Level::debug, "DEBUG"}, {Level::trace, "TRACE"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(level_name(level), name);
    EXPECT_EQ(parse_level(name), level);
  }
  EXPECT_EQ(parse_level("Warn"), Level::warn);
  // Only whole names match; "warning" is longer than WARN, so it is refused rather than accepted
  // by its prefix.
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  // Filters compare levels with <=, which depends on this order.
  EXPECT_LT(Level::error, Level::trace);
}

TEST(Value, TextForms) {
  EXPECT_EQ(Value("text").to_string(), "text");
  EXPECT_EQ(Value(std::string_view("view")).to_string(), "view");
  EXPECT_EQ(Value(-7).to_string(), "-7");
  // The largest 64-bit unsigned value, which would print as -1 if it were stored as signed.
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).to_string(), "18446744073709551615");
  // No double equals 0.1 exactly; the expected text is the shortest that reads back as the same
  // value.
  EXPECT_EQ(Value(0.1).to_string(), "0.1");
  EXPECT_EQ(Value(false).to_string(), "false");
}

}  // namespace
}  // namespace qv_trace
