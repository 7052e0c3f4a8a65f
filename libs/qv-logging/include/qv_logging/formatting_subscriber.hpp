#pragma once
// The subscriber both pipelines install: it filters events, redacts each
// field (RedactedEvent), formats each event as one record on the emitting
// thread, and hands the record to the redacting writer, which passes it on
// to the pipeline's destination (standard error, or the file writer's
// queue).

#include "qv_base/clock.hpp"
#include "qv_logging/record_format.hpp"
#include "qv_logging/redacting_writer.hpp"
#include "qv_trace/filter.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_logging {

class FormattingSubscriber final : public qv_trace::Subscriber {
 public:
  // `clock` stamps the records and must outlive the subscriber.
  FormattingSubscriber(qv_trace::Filter filter, FormatOptions options,
                       redacting_writer::RedactingMakeWriter writer,
                       const qv_base::Clock& clock = qv_base::system_clock());

  [[nodiscard]] bool enabled(qv_trace::Level level, std::string_view target) const override;
  // Records that cannot be written are dropped: the destination reports its
  // own failures, and logging must never fail the code that logs.
  void event(const qv_trace::Event& event) override;
  void enter(const qv_trace::SpanRecord&) override {}
  void exit(const qv_trace::SpanRecord&) override {}

 private:
  qv_trace::Filter filter_;
  FormatOptions options_;
  redacting_writer::RedactingMakeWriter writer_;
  const qv_base::Clock& clock_;
};

}  // namespace qv_logging
