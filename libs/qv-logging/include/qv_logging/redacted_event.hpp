#pragma once
// An event as the log may show it: its message, its text fields and the text
// fields of its spans with every secret the redactor knows replaced by its
// placeholder (qv_rest_api_contract::redaction). Each value is redacted on
// its own, before a format escapes it: in a JSON record a PEM block's line
// breaks become "\n" and would no longer be found in the finished record.
//
//   const RedactedEvent shown(event);
//   write(format_record(shown.event(), now, options));
//
// The view stays valid while `event` and this object live.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_trace/subscriber.hpp"

namespace qv_logging {

// `text` with every secret replaced by its placeholder, invalid UTF-8 read
// as U+FFFD; nothing when it holds no secret, so a clean text is not copied.
[[nodiscard]] std::optional<std::string> redact_secrets(std::string_view text);

class RedactedEvent {
 public:
  explicit RedactedEvent(const qv_trace::Event& event);
  RedactedEvent(const RedactedEvent&) = delete;
  RedactedEvent& operator=(const RedactedEvent&) = delete;

  [[nodiscard]] const qv_trace::Event& event() const noexcept { return event_; }

 private:
  std::optional<std::string> message_;
  std::vector<qv_trace::Field> fields_;
  std::vector<qv_trace::SpanRecord> spans_;
  std::vector<const qv_trace::SpanRecord*> span_views_;
  qv_trace::Event event_;
};

}  // namespace qv_logging
