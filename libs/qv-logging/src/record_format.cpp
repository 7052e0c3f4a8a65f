#include "qv_logging/record_format.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "qv_base/quoted.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"

namespace qv_logging {
namespace {

using qv_trace::Level;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// By severity, in the order of qv_trace::Level.
constexpr std::array<std::string_view, 5> kLevelColours = {
    "\x1b[31m",  // error: red
    "\x1b[33m",  // warn: yellow
    "\x1b[32m",  // info: green
    "\x1b[34m",  // debug: blue
    "\x1b[35m",  // trace: magenta
};

// `text` with each control byte written as an escape (\n, \r, \t, \u{1b}),
// as a quoted text shows it: a field value comes from outside, and a line
// break or a terminal sequence in it must not start a line of its own or
// restyle the ones after it.
std::string with_controls_escaped(std::string text) {
  const auto is_control = [](char byte) {
    return static_cast<unsigned char>(byte) < 0x20 || byte == '\x7f';
  };
  if (std::ranges::none_of(text, is_control))
    return text;
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (const char byte : text) {
    if (is_control(byte)) {
      const std::string shown = qv_base::quoted_char(static_cast<unsigned char>(byte));
      escaped.append(shown, 1, shown.size() - 2);  // without the quote marks
    } else {
      escaped += byte;
    }
  }
  return escaped;
}

// Appends `text`, set off by `style` when colour is on.
class StyledLine {
 public:
  explicit StyledLine(Colour colour) : colour_(colour == Colour::on) {}

  void add(std::string_view text, std::string_view style = {}) {
    if (colour_ && !style.empty()) {
      line_ += style;
      line_ += text;
      line_ += kReset;
    } else {
      line_ += text;
    }
  }
  void add_fields(std::span<const qv_trace::Field> fields, std::string_view separator) {
    bool first = true;
    for (const qv_trace::Field& field : fields) {
      if (!first)
        add(separator);
      first = false;
      add(field.key, kItalic);
      add("=");
      add(with_controls_escaped(field.value.to_string()));
    }
  }
  [[nodiscard]] std::string take() && { return std::move(line_); }

 private:
  bool colour_;
  std::string line_;
};

std::string right_aligned_level(Level level) {
  const std::string_view name = qv_trace::level_name(level);
  return std::string(5 - std::min<std::size_t>(5, name.size()), ' ') + std::string(name);
}

std::string plaintext_record(const qv_trace::Event& event, std::string_view timestamp,
                             Colour colour) {
  StyledLine line(colour);
  line.add(timestamp, kDim);
  line.add(" ");
  line.add(right_aligned_level(event.level), kLevelColours[static_cast<std::size_t>(event.level)]);
  line.add(" ");
  for (const qv_trace::SpanRecord* span : event.spans) {
    line.add(span->name, kBold);
    if (!span->fields.empty()) {
      line.add("{");
      line.add_fields(span->fields, " ");
      line.add("}");
    }
    line.add(":");
  }
  if (!event.spans.empty())
    line.add(" ");
  line.add(std::string(event.target) + ":", kDim);
  line.add(" ");
  line.add(event.message);
  if (!event.fields.empty()) {
    if (!event.message.empty())
      line.add(" ");
    line.add_fields(event.fields, " ");
  }
  line.add("\n");
  return std::move(line).take();
}

qv_json::Value json_value(const qv_trace::Value& value) {
  return std::visit([](const auto& held) { return qv_json::Value(held); }, value.storage());
}

void push_fields(qv_json::Value& object, std::span<const qv_trace::Field> fields) {
  for (const qv_trace::Field& field : fields)
    object.push(std::string(field.key), json_value(field.value));
}

qv_json::Value json_span(const qv_trace::SpanRecord& span) {
  qv_json::Value object = qv_json::Value::object();
  push_fields(object, span.fields);
  object.push("name", span.name);
  return object;
}

std::string json_record(const qv_trace::Event& event, std::string_view timestamp) {
  qv_json::Value fields = qv_json::Value::object();
  fields.push("message", event.message);
  push_fields(fields, event.fields);

  qv_json::Value record = qv_json::Value::object();
  record.push("timestamp", timestamp);
  record.push("level", qv_trace::level_name(event.level));
  record.push("fields", std::move(fields));
  record.push("target", event.target);
  if (!event.spans.empty()) {
    record.push("span", json_span(*event.spans.back()));
    qv_json::Value spans = qv_json::Value::array();
    for (const qv_trace::SpanRecord* span : event.spans)
      spans.push(json_span(*span));
    record.push("spans", std::move(spans));
  }
  return qv_json::to_compact(record) + "\n";
}

}  // namespace

Colour colour_for_no_color(const std::optional<std::string>& no_color) {
  const bool disabled = no_color && !no_color->empty() && qv_base::is_valid_utf8(*no_color);
  return disabled ? Colour::off : Colour::on;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto microseconds = floor<std::chrono::microseconds>(when);
  const auto days = floor<std::chrono::days>(microseconds);
  // A system_clock time point spans about 1678 to 2262, so every one has a
  // four-digit year.
  const year_month_day date(days);
  const hh_mm_ss time(microseconds - days);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

std::string format_record(const qv_trace::Event& event, std::chrono::system_clock::time_point when,
                          FormatOptions options) {
  const std::string timestamp = format_timestamp(when);
  if (options.format == RecordFormat::json)
    return json_record(event, timestamp);
  return plaintext_record(event, timestamp, options.colour);
}

}  // namespace qv_logging
