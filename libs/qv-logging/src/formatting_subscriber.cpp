/*
 * Turns trace events into log records: each event is redacted first, then formatted with the
 * current wall time and passed to the writer, whose result is ignored.
 */
#include "qv_logging/formatting_subscriber.hpp"

#include "qv_logging/redacted_event.hpp"

namespace qv_logging {

FormattingSubscriber::FormattingSubscriber(qv_trace::Filter filter, FormatOptions options,
                                           redacting_writer::RedactingMakeWriter writer,
                                           const qv_base::Clock& clock)
    : filter_(std::move(filter)), options_(options), writer_(std::move(writer)), clock_(clock) {}

// event does not consult the filter again, so a caller that skips this test gets its record
// written.
bool FormattingSubscriber::enabled(qv_trace::Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

void FormattingSubscriber::event(const qv_trace::Event& event) {
  const RedactedEvent shown(event);
  (void)writer_.write(format_record(shown.event(), clock_.wall_now(), options_));
}

}  // namespace qv_logging
