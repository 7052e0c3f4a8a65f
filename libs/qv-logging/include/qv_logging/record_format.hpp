#pragma once
// The text of one log record, in either output format.
//
// Plaintext, one line:
//   2026-03-01T09:15:02.123456Z  INFO daemon{component=qv-fs-snapshots-daemon}:
//   qv_fs_snapshots_daemon: Listening operation=server_bind_socket
// that is: UTC time with microseconds, the level right-aligned in five
// characters, each enclosing span (outermost first) as its name, its fields
// in braces when it has any, and ":", then the target and ": ", the message
// and the event's fields as name=value. With colour, ANSI sequences set off
// the level (by severity), the time and target (dim), span names (bold) and
// field names (italic).
//
// JSON, one compact object per line, keys in this order: "timestamp",
// "level", "fields" ({"message": …, then the event's fields}), "target",
// and with an enclosing span "span" (the innermost span's fields, then
// "name") and "spans" (every enclosing span in that form, outermost first).
// JSON is never coloured.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qv_trace/subscriber.hpp"

namespace qv_logging {

enum class RecordFormat : std::uint8_t { plaintext, json };
enum class Colour : bool { off, on };

struct FormatOptions {
  RecordFormat format = RecordFormat::plaintext;
  Colour colour = Colour::off;  // plaintext only
};

// Colour stays on unless NO_COLOR holds a non-empty, valid UTF-8 value.
[[nodiscard]] Colour colour_for_no_color(const std::optional<std::string>& no_color);

// "2026-03-01T09:15:02.123456Z": UTC, microseconds, rounded down.
[[nodiscard]] std::string format_timestamp(std::chrono::system_clock::time_point when);

// The record of `event` at time `when`, ending in a newline.
[[nodiscard]] std::string format_record(const qv_trace::Event& event,
                                        std::chrono::system_clock::time_point when,
                                        FormatOptions options);

}  // namespace qv_logging
