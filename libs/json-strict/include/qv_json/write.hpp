#pragma once
// JSON text from a `Value`, keys in the order the value holds them (the order
// a writer pushed them in).
//
//   compact: {"agent":{"software":"Claude","version":"latest"},"model":"","count":1}
//   pretty:  two-space indentation, "key": value, empty containers as [] and {}
//
// Strings escape only what JSON requires (", \, and control characters as \b
// \f \n \r \t or \u00XX); other characters, non-ASCII included, are written as
// they are. Floats use the shortest text that reads back to the same double
// ("0.2", "2000.0", "1e20"); a non-finite float is written as null.

#include <string>

#include "qv_json/value.hpp"

namespace qv_json {

[[nodiscard]] std::string to_compact(const Value& value);
[[nodiscard]] std::string to_pretty(const Value& value);

// Appends `text` as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view text);

}  // namespace qv_json
