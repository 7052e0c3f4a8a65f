// The wording of schema violations as layer faults.

#include <algorithm>
#include <array>

#include "config_core/loader.hpp"
#include "config_core/loader/compiled_schema.hpp"
#include "qv_json/write.hpp"

namespace config_core::loader {

namespace {

using qv_json_schema::Keyword;
using qv_json_schema::Violation;

// What completes a message after its fixed text.
enum class Detail : std::uint8_t {
  none,
  names,          // the unexpected member names, joined by ", "
  expected_json,  // the expected value(s) as compact JSON
  pattern,
  quoted_name,  // the missing member name as a JSON string
};

struct Wording {
  Keyword keyword;
  std::string_view text;
  Detail detail;
};

// Every keyword the validator reports. A "format" is never asserted, so no
// violation names one; "minimum" and "maximum" have no wording of their own.
constexpr std::array<Wording, 11> kWordings = {{
    {Keyword::additional_properties, "unexpected key(s): ", Detail::names},
    {Keyword::any_of, "the value matches none of the permitted shapes", Detail::none},
    {Keyword::one_of, "the value matches none of the permitted shapes", Detail::none},
    {Keyword::const_value, "the value must be ", Detail::expected_json},
    {Keyword::enum_values, "the value is not one of ", Detail::expected_json},
    {Keyword::false_schema, "no value is permitted here", Detail::none},
    {Keyword::pattern, "the value does not match ", Detail::pattern},
    {Keyword::required, "missing required key ", Detail::quoted_name},
    {Keyword::type, "the value has the wrong type", Detail::none},
    {Keyword::minimum, "the value does not validate", Detail::none},
    {Keyword::maximum, "the value does not validate", Detail::none},
}};

std::string message_of(const Violation& violation) {
  const auto wording = std::ranges::find(kWordings, violation.keyword, &Wording::keyword);
  if (wording == kWordings.end())
    return "the value does not validate";
  std::string message(wording->text);
  switch (wording->detail) {
    case Detail::none:
      break;
    case Detail::names:
      for (std::size_t i = 0; i < violation.names.size(); ++i)
        message.append(i == 0 ? "" : ", ").append(violation.names[i]);
      break;
    case Detail::expected_json:
      message += qv_json::to_compact(violation.expected);
      break;
    case Detail::pattern:
      message += violation.pattern;
      break;
    case Detail::quoted_name:
      qv_json::append_quoted(message, violation.names.empty() ? "" : violation.names.front());
      break;
  }
  return message;
}

// "/a/b/0/c" -> "a.b.0.c"; the whole value -> "(the file's top level)".
// Escapes (~0, ~1) stay as the pointer writes them.
std::string dotted_key_of(std::string_view pointer) {
  pointer.remove_prefix(std::min(pointer.find_first_not_of('/'), pointer.size()));
  if (pointer.empty())
    return "(the file's top level)";
  std::string key(pointer);
  std::ranges::replace(key, '/', '.');
  return key;
}

}  // namespace

LayerFault schema_fault(const Violation& violation) {
  return LayerFault::at_key(dotted_key_of(violation.instance_pointer), message_of(violation));
}

std::vector<LayerFault> schema_faults(const qv_json::Value& value) {
  std::vector<LayerFault> faults;
  for (const Violation& violation : compiled_schema::VALIDATOR->validate(value))
    faults.push_back(schema_fault(violation));
  return faults;
}

}  // namespace config_core::loader
