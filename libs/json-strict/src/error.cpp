/*
 * Builds the texts of JSON errors and turns byte offsets into line and column numbers. An Error
 * carries a message and perhaps an offset; located_in, given the text that offset counts into,
 * adds the position that to_string prints. The message builders take plain names, counts and
 * descriptions: describe supplies the wording for a value that was found, and one_of the list of
 * names that would have been accepted.
 */
#include "qv_json/error.hpp"

#include <algorithm>

#include "float_text.hpp"
#include "qv_base/quoted.hpp"
#include "qv_json/value.hpp"

namespace qv_json {

std::string Error::to_string() const {
  if (!position_)
    return message_;
  return message_ + " at line " + std::to_string(position_->line) + " column " +
         std::to_string(position_->column);
}

// An error without an offset gains no position here. The text must be the one the offset was
// counted in, or line and column point at the wrong place.
Error Error::located_in(std::string_view text) && {
  if (offset_)
    position_ = position_of(text, *offset_);
  return std::move(*this);
}

// Clears the offset along with the position; if the offset stayed, a later located_in would bring
// a position back.
Error Error::without_position() && {
  offset_.reset();
  position_.reset();
  return std::move(*this);
}

Position position_of(std::string_view text, std::size_t offset) {
  // substr throws when its start lies past the end, and the clamp also puts a too large offset at
  // the end of the text.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return Position{lines + 1, offset - line_start};
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Kind::signed_integer:
      return "integer `" + std::to_string(value.as_signed()) + "`";
    case Kind::floating:
      return "floating point `" + detail::float_text(value.as_float()) + "`";
    case Kind::string:
      return "string " + qv_base::quoted(value.as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

// Two names are joined by "or"; three or more become a comma list after "one of". An empty list
// would leave that prefix bare, so the callers here test for it first.
std::string one_of(std::span<const std::string_view> names) {
  auto ticked = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1)
    return ticked(names[0]);
  if (names.size() == 2)
    return ticked(names[0]) + " or " + ticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> expected) {
  if (expected.empty())
    return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string unknown_field_message(std::string_view name,
                                  std::span<const std::string_view> expected) {
  if (expected.empty())
    return "unknown field `" + std::string(name) + "`, there are no fields";
  return "unknown field `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence")
                    : std::to_string(count) + " elements in sequence";
}

std::string with_elements(std::string_view description, std::size_t count) {
  return std::string(description) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace qv_json
