/*
 * Reads TOML text into a toml++ table and converts that tree into the engine's JSON values.
 * read_toml measures nesting before it parses, which also bounds the mutual recursion of to_json
 * and table_to_json. Either stage's failure comes back as a TomlSyntaxError, and no partial value
 * is returned.
 */
#include "toml_to_json.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "config_core/loader.hpp"
#include "toml_nesting.hpp"

namespace config_core::loader {

namespace {

using qv_json::Value;

std::string two_digits(unsigned number) {
  // Two digits and the terminator fill the buffer exactly; the modulo keeps a larger number from
  // being cut off.
  char text[3];
  std::snprintf(text, sizeof text, "%02u", number % 100);
  return text;
}

std::string date_text(const toml::date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return text;
}

// "07:32:00", with the fraction of a second when there is one, its trailing
// zeros dropped ("07:32:00.5").
std::string time_text(const toml::time& time) {
  std::string text =
      two_digits(time.hour) + ":" + two_digits(time.minute) + ":" + two_digits(time.second);
  if (time.nanosecond != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(time.nanosecond));
    std::string digits = fraction;
    // Padding to nine digits keeps leading zeros: 5000000 ns gives "005000000", then "005". The
    // nonzero check above guarantees a digit to stop at.
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

// "Z" for UTC, else "+05:30" or "-07:00".
std::string offset_text(const toml::time_offset& offset) {
  if (offset.minutes == 0)
    return "Z";
  // The sign is written separately because the hour part can be zero: -30 minutes gives "-00:30",
  // and -90 gives "-01:30".
  const unsigned magnitude = static_cast<unsigned>(std::abs(offset.minutes));
  return std::string(offset.minutes < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" +
         two_digits(magnitude % 60);
}

// Wraps the text in an object with one marker key, so a date or time stays distinguishable from an
// ordinary string.
Value marked(std::string text) {
  return Value::object().push(std::string(kDateTimeMarker), Value(std::move(text)));
}

Value to_json(const toml::node& node);

Value table_to_json(const toml::table& table) {
  // toml++ keeps a table's keys ordered by their bytes, the order the
  // engine walks objects in.
  Value object = Value::object();
  for (const auto& [key, child] : table)
    object.push(std::string(key.str()), to_json(child));
  return object;
}

Value to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return table_to_json(*node.as_table());
    case toml::node_type::array: {
      Value array = Value::array();
      for (const toml::node& element : *node.as_array())
        array.push(to_json(element));
      return array;
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      return Value(static_cast<std::int64_t>(node.as_integer()->get()));
    case toml::node_type::floating_point: {
      const double number = node.as_floating_point()->get();
      // JSON has no infinity or NaN, so TOML's inf and nan become null.
      return std::isfinite(number) ? Value(number) : Value();
    }
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return marked(date_text(node.as_date()->get()));
    case toml::node_type::time:
      return marked(time_text(node.as_time()->get()));
    case toml::node_type::date_time: {
      const toml::date_time& stamp = node.as_date_time()->get();
      std::string text = date_text(stamp.date) + "T" + time_text(stamp.time);
      // A local date-time has no offset and gets no suffix, which keeps it distinct from UTC's
      // "Z".
      if (stamp.offset)
        text += offset_text(*stamp.offset);
      return marked(std::move(text));
    }
    case toml::node_type::none:
      break;
  }
  return Value();
}

}  // namespace

std::expected<toml::table, TomlSyntaxError> read_toml(std::string_view text) {
  if (auto too_deep = nesting_fault(text))
    return std::unexpected(std::move(*too_deep));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    TomlSyntaxError syntax{std::string(error.description()), std::nullopt};
    // The position tests false when toml++ has none to give, and the error then carries only its
    // description.
    if (const toml::source_position begin = error.source().begin; begin)
      syntax.position = TomlSyntaxError::Position{begin.line, begin.column};
    return std::unexpected(std::move(syntax));
  }
}

std::expected<Value, TomlSyntaxError> toml_to_json(std::string_view text) {
  const auto document = read_toml(text);
  if (!document)
    return std::unexpected(document.error());
  return table_to_json(*document);
}

}  // namespace config_core::loader
