/*
 * Turns the short-lived views handed to a subscriber into owned copies and keeps them behind one
 * mutex, so a test can read them after the logging code has returned. Events take copies of their
 * enclosing spans along, while enter and exit separately keep the entered names and the open
 * count. Readers get copies made under the lock.
 */
#include "qv_trace/capture.hpp"

namespace qv_trace {
namespace {

// A key is only a view and needs its own string; a Value already owns its data.
std::vector<CapturedField> copy_fields(std::span<const Field> fields) {
  std::vector<CapturedField> copies;
  copies.reserve(fields.size());
  for (const Field& field : fields)
    copies.push_back({std::string(field.key), field.value});
  return copies;
}

}  // namespace

// With a repeated key the first one wins: {"n", 1}, {"n", 2} gives "1" for "n".
std::optional<std::string> CapturedEvent::field(std::string_view key) const {
  for (const CapturedField& captured : fields) {
    if (captured.key == key)
      return captured.value.to_string();
  }
  return std::nullopt;
}

std::vector<std::string> CapturedEvent::span_names() const {
  std::vector<std::string> names;
  for (const CapturedSpan& span : spans)
    names.push_back(span.name);
  return names;
}

bool CaptureSubscriber::enabled(Level level, std::string_view) const {
  // Levels count up from error = 0, so a maximum of info (2) admits warn (1) but not debug (3).
  // The target plays no part.
  return level <= max_level_;
}

void CaptureSubscriber::event(const Event& event) {
  CapturedEvent captured{event.level,
                         std::string(event.target),
                         std::string(event.message),
                         copy_fields(event.fields),
                         {}};
  // Copied in full, because a SpanRecord lives only until its span exits.
  for (const SpanRecord* span : event.spans) {
    captured.spans.push_back({span->level, std::string(span->target), std::string(span->name),
                              copy_fields(span->fields)});
  }
  // Taken after the copying, so other logging threads wait only for the append.
  const std::lock_guard lock(mutex_);
  events_.push_back(std::move(captured));
}

void CaptureSubscriber::enter(const SpanRecord& span) {
  const std::lock_guard lock(mutex_);
  entered_.emplace_back(span.name);
  ++open_;
}

// Needs an earlier enter: open_ is unsigned and would wrap below zero.
void CaptureSubscriber::exit(const SpanRecord&) {
  const std::lock_guard lock(mutex_);
  --open_;
}

std::vector<CapturedEvent> CaptureSubscriber::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> CaptureSubscriber::entered_spans() const {
  const std::lock_guard lock(mutex_);
  return entered_;
}

std::size_t CaptureSubscriber::open_spans() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

// Leaves open_ alone: spans still entered will exit later, and from a count reset to 0 those exits
// would wrap it.
void CaptureSubscriber::clear() {
  const std::lock_guard lock(mutex_);
  events_.clear();
  entered_.clear();
}

}  // namespace qv_trace
