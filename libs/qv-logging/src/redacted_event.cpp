#include "qv_logging/redacted_event.hpp"

#include <span>
#include <string_view>

#include <qv_rest_api_contract/redaction.hpp>

#include "qv_base/utf8.hpp"

namespace qv_logging {
namespace {

std::vector<qv_trace::Field> redacted_fields(std::span<const qv_trace::Field> fields) {
  std::vector<qv_trace::Field> copies(fields.begin(), fields.end());
  for (qv_trace::Field& field : copies) {
    if (const auto* text = std::get_if<std::string>(&field.value.storage())) {
      if (auto redacted = redact_secrets(*text))
        field.value = qv_trace::Value(*std::move(redacted));
    }
  }
  return copies;
}

}  // namespace

std::optional<std::string> redact_secrets(std::string_view text) {
  using qv_rest_api_contract::redaction::redact_secret_tokens;
  if (qv_base::is_valid_utf8(text))
    return redact_secret_tokens(text);
  return redact_secret_tokens(qv_base::utf8_lossy(text));
}

RedactedEvent::RedactedEvent(const qv_trace::Event& event)
    : message_(redact_secrets(event.message)),
      fields_(redacted_fields(event.fields)),
      event_(event) {
  spans_.reserve(event.spans.size());
  for (const qv_trace::SpanRecord* span : event.spans) {
    spans_.push_back(*span);
    spans_.back().fields = redacted_fields(span->fields);
  }
  for (const qv_trace::SpanRecord& span : spans_)
    span_views_.push_back(&span);
  if (message_)
    event_.message = *message_;
  event_.fields = fields_;
  event_.spans = span_views_;
}

}  // namespace qv_logging
