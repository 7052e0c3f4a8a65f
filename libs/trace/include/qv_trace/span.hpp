#pragma once
// A span: a named, timed region of work on one thread, with fields. Events
// recorded while a span is alive carry it in their span stack.
//
// Spans follow the thread's call stack: they are entered on construction,
// exited on destruction, and must not be kept across a coroutine suspension
// (the resumed coroutine may run on another thread). Use QV_SPAN in trace.hpp.

#include <initializer_list>
#include <string_view>

#include "qv_trace/subscriber.hpp"

namespace qv_trace {

class Span {
 public:
  // An inert span, recorded nowhere.
  Span() noexcept = default;
  // Enters a span if a subscriber is installed and wants it.
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<Field> fields = {});
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  [[nodiscard]] bool is_recorded() const noexcept { return subscriber_ != nullptr; }

 private:
  Subscriber* subscriber_ = nullptr;  // the one that saw the enter, hence sees the exit
  SpanRecord record_{};
};

}  // namespace qv_trace
