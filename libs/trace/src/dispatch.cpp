#include <vector>

#include "qv_trace/span.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_trace {
namespace {

// The spans entered on this thread, outermost first. Kept by the facade so
// that every subscriber sees the same stack without tracking threads itself.
thread_local std::vector<const SpanRecord*> t_span_stack;

}  // namespace

void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  Subscriber* subscriber = current_subscriber();
  if (subscriber == nullptr)
    return;
  subscriber->event(Event{level, target, message, fields, t_span_stack});
}

std::expected<void, SetGlobalDefaultError> set_global_default(Subscriber& subscriber) {
  // Succeeds only over an empty dispatcher, so a ScopedSubscriber that ends
  // later never restores something older than the global default.
  Subscriber* expected = nullptr;
  if (!detail::g_subscriber.compare_exchange_strong(expected, &subscriber,
                                                    std::memory_order_acq_rel)) {
    return std::unexpected(SetGlobalDefaultError{});
  }
  return {};
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields)
    : record_{level, target, name, std::vector<Field>(fields)} {
  Subscriber* subscriber = current_subscriber();
  if (subscriber == nullptr || !subscriber->enabled(level, target))
    return;
  subscriber_ = subscriber;
  t_span_stack.push_back(&record_);
  subscriber_->enter(record_);
}

Span::~Span() {
  if (subscriber_ == nullptr)
    return;
  subscriber_->exit(record_);
  // Spans are scoped objects, so this one is on top of its thread's stack.
  t_span_stack.pop_back();
}

}  // namespace qv_trace
