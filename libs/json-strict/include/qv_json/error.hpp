#pragma once
// Reading errors with the wording every reader of the system shares:
//
//   missing field `x`                  duplicate field `x`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   invalid type: string "x", expected u64
//   invalid value: integer `-1`, expected u64
//   invalid length 1, expected struct variant SessionEvent::Status with 2 elements
//   data did not match any variant of untagged enum AgentChoiceHelper
//
// plus the syntax messages of the parser ("expected value", "trailing
// characters", "recursion limit exceeded", ...). An error found while reading a
// JSON text carries the line and column where reading stopped; `to_string()`
// then appends " at line L column C". Errors found in an already buffered value
// (the members of a session event, the shapes of an untagged union) carry no
// position, so the message stands alone.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv_json {

class Value;

// Line (from 1) and column (bytes consumed on that line) of a position.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::size_t offset) : message_(std::move(message)), offset_(offset) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::optional<Position>& position() const noexcept { return position_; }
  // Byte offset in the text where reading stopped, when the error has one.
  [[nodiscard]] std::optional<std::size_t> offset() const noexcept { return offset_; }

  // The message, followed by " at line L column C" when positioned.
  [[nodiscard]] std::string to_string() const;

  // Resolves the byte offset against `text` into a line and column.
  [[nodiscard]] Error located_in(std::string_view text) &&;
  // The same error without any position.
  [[nodiscard]] Error without_position() &&;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::optional<std::size_t> offset_;
  std::optional<Position> position_;
};

// The position of byte `offset` in `text`, counted the way the messages do.
[[nodiscard]] Position position_of(std::string_view text, std::size_t offset);

// The found-value part of type and value errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
[[nodiscard]] std::string one_of(std::span<const std::string_view> names);

// Message texts (no position); callers attach one where they have it.
[[nodiscard]] std::string missing_field_message(std::string_view key);
[[nodiscard]] std::string duplicate_field_message(std::string_view key);
[[nodiscard]] std::string unknown_variant_message(std::string_view name,
                                                  std::span<const std::string_view> expected);
[[nodiscard]] std::string unknown_field_message(std::string_view name,
                                                std::span<const std::string_view> expected);
[[nodiscard]] std::string invalid_type_message(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value_message(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length_message(std::size_t length, std::string_view expected);
// "<N> elements in sequence" ("1 element in sequence" for one).
[[nodiscard]] std::string elements_in_sequence(std::size_t count);
// "<description> with <N> elements" ("with 1 element" for one).
[[nodiscard]] std::string with_elements(std::string_view description, std::size_t count);

}  // namespace qv_json
