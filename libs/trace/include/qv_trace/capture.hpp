#pragma once
// A subscriber for tests: keeps every event and span it is offered, in order.
//
//   qv_trace::CaptureSubscriber capture;
//   qv_trace::ScopedSubscriber installed(capture);
//   run_the_code();
//   const auto events = capture.events();
//   EXPECT_EQ(events.at(0).message, "Registered login item");
//   EXPECT_EQ(events.at(0).field("label"), "com.example.agent");

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_trace/subscriber.hpp"

namespace qv_trace {

struct CapturedField {
  std::string key;
  Value value;

  friend bool operator==(const CapturedField&, const CapturedField&) = default;
};

struct CapturedSpan {
  Level level;
  std::string target;
  std::string name;
  std::vector<CapturedField> fields;
};

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<CapturedField> fields;
  std::vector<CapturedSpan> spans;  // outermost first

  // The text form (Value::to_string) of field `key`, or nothing.
  [[nodiscard]] std::optional<std::string> field(std::string_view key) const;
  // The names of the enclosing spans, outermost first.
  [[nodiscard]] std::vector<std::string> span_names() const;
};

class CaptureSubscriber final : public Subscriber {
 public:
  // Records everything up to `max_level` (default: every level).
  explicit CaptureSubscriber(Level max_level = Level::trace) : max_level_(max_level) {}

  [[nodiscard]] bool enabled(Level level, std::string_view target) const override;
  void event(const Event& event) override;
  void enter(const SpanRecord& span) override;
  void exit(const SpanRecord& span) override;

  [[nodiscard]] std::vector<CapturedEvent> events() const;
  // Names of the spans entered, in order of entry.
  [[nodiscard]] std::vector<std::string> entered_spans() const;
  // Spans currently entered on any thread.
  [[nodiscard]] std::size_t open_spans() const;
  void clear();

 private:
  Level max_level_;
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
  std::vector<std::string> entered_;
  std::size_t open_ = 0;
};

}  // namespace qv_trace
