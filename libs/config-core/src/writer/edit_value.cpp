/*
 * Turns toml++ nodes into the text or the table structure that the document editor inserts.
 * edit_value() spells any value on one line and calls itself for the elements of arrays and
 * tables. edit_item() sits on top of it and keeps tables as nested entries unless the caller asks
 * for the inline form. An error in an inner value ends the whole conversion and is passed up
 * unchanged.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "config_core/writer/document.hpp"
#include "document_text.hpp"
#include "qv_base/error_chain.hpp"

namespace config_core::writer {

namespace {

// Not-a-number and the infinities get the TOML spellings before the digits are made. 1.0 comes out
// of to_chars as "1" and becomes "1.0", or it would be read back as an integer; 1e30 gives "1e+30"
// and stays as it is. The shortest form of a double fits well within 64 bytes.
std::string float_text(double number) {
  if (std::isnan(number))
    return "nan";
  if (std::isinf(number))
    return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string text(buffer, written.ptr);
  // Shortest round-trip digits; TOML needs a fraction or exponent to read a float.
  if (text.find_first_of(".en") == std::string::npos)
    text += ".0";
  return text;
}

// Dates and times can be built with fields that do not exist, such as month 13. Parsing the
// printed text back as the value of a dummy key turns these into an error before they can reach
// the document.
template <typename Stamp>
std::expected<DocumentValue, qv_base::ErrorChain> stamp_value(const Stamp& stamp) {
  std::ostringstream out;
  out << stamp;
  std::string text = out.str();
  try {
    (void)toml::parse("v = " + text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(qv_base::ErrorChain::caused_by("invalid datetime '" + text + "'",
                                                          std::string(error.description())));
  }
  return DocumentValue{std::move(text)};
}

}  // namespace

std::expected<DocumentValue, qv_base::ErrorChain> edit_value(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string:
      return DocumentValue{text::basic_string(value.as_string()->get())};
    case toml::node_type::integer:
      return DocumentValue{std::to_string(value.as_integer()->get())};
    case toml::node_type::floating_point:
      return DocumentValue{float_text(value.as_floating_point()->get())};
    case toml::node_type::boolean:
      return DocumentValue{value.as_boolean()->get() ? "true" : "false"};
    case toml::node_type::date:
      return stamp_value(value.as_date()->get());
    case toml::node_type::time:
      return stamp_value(value.as_time()->get());
    case toml::node_type::date_time:
      return stamp_value(value.as_date_time()->get());
    case toml::node_type::array: {
      // The separator goes in front of each element but the first, so 1 and 2 give "[1, 2]" and an
      // empty array gives "[]".
      std::string text = "[";
      bool first = true;
      for (const toml::node& element : *value.as_array()) {
        auto item = edit_value(element);
        if (!item)
          return std::unexpected(std::move(item).error());
        text += first ? "" : ", ";
        text += item->text;
        first = false;
      }
      return DocumentValue{text + "]"};
    }
    case toml::node_type::table: {
      const toml::table& table = *value.as_table();
      // Handled apart because the general path would leave two spaces between the braces.
      if (table.empty())
        return DocumentValue{"{}"};
      std::string text = "{ ";
      bool first = true;
      // toml++ iterates a table in key order, so the entries come out sorted, not in the order of
      // their source.
      for (const auto& [key, entry] : table) {
        auto item = edit_value(entry);
        if (!item)
          return std::unexpected(std::move(item).error());
        text += first ? "" : ", ";
        text += text::key(key.str()) + " = " + item->text;
        first = false;
      }
      return DocumentValue{text + " }"};
    }
    case toml::node_type::none:
      // Leaves the switch for the error below, since a node without a type has no spelling.
      break;
  }
  return std::unexpected(qv_base::ErrorChain("a TOML value without a type cannot be written"));
}

std::expected<DocumentItem, qv_base::ErrorChain> edit_item(const toml::node& value,
                                                           bool inline_table) {
  // Arrays take this path even when they hold tables, so an array of tables is written as an array
  // of inline tables.
  if (inline_table || !value.is_table()) {
    auto item = edit_value(value);
    if (!item)
      return std::unexpected(std::move(item).error());
    return DocumentItem{std::move(*item)};
  }
  DocumentTable table;
  for (const auto& [key, entry] : *value.as_table()) {
    // Passing false keeps tables at deeper levels as tables too.
    auto item = edit_item(entry, false);
    if (!item)
      return std::unexpected(std::move(item).error());
    table.entries.push_back(DocumentEntry{std::string(key.str()), std::move(*item)});
  }
  return DocumentItem{std::move(table)};
}

}  // namespace config_core::writer
