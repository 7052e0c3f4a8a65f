#pragma once
// Why a decode failed. Every decoder of the codec returns one of these kinds,
// carrying the values that explain it; a failed decode never yields a partial value.
//
// To add a kind: append an enumerator to DecodeErrorKind, a factory below and a
// row to the display table in decode_error.cpp. Checks that belong to one record
// (a value out of its range, a text that must be UTF-8) use `bytes_invalid` with
// their own message rather than a new kind.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qv_ssz {

enum class DecodeErrorKind : std::uint8_t {
  invalid_byte_length,           // a fixed-size value or part is not its exact size
  invalid_length_prefix,         // fewer than 4 bytes where an offset must stand
  out_of_bounds_byte,            // a byte that must exist is missing (empty union, empty option)
  offset_into_fixed_portion,     // the first offset points into the fixed part / offset table
  offset_skips_variable_bytes,   // the first offset leaves bytes unused after the fixed part
  offsets_are_decreasing,        // an offset is smaller than the one before it
  offset_out_of_bounds,          // an offset points beyond the end of the input
  invalid_list_fixed_bytes_len,  // a list's first offset is below 4 or not a multiple of 4
  zero_length_item,              // a list of zero-size items holds bytes
  bytes_invalid,                 // the bytes are well-formed but their value is refused
  union_selector_invalid,        // a union or option selector names no variant
};

// The coarse classes some protocols describe their failures in ("wrong length",
// "bad offset", ...). Each kind belongs to exactly one class.
enum class DecodeErrorClass : std::uint8_t {
  wrong_length,
  bad_offset,
  bad_list_header,
  out_of_bounds_byte,
  bad_selector,
  bad_bytes,
};

struct DecodeError {
  DecodeErrorKind kind{};
  // The length found, the offset, the byte index or the selector, by kind.
  std::uint64_t value = 0;
  // The length expected (invalid_byte_length, invalid_length_prefix); 0 otherwise.
  std::uint64_t expected = 0;
  // The reason (bytes_invalid); empty otherwise.
  std::string message;

  static DecodeError invalid_byte_length(std::uint64_t found, std::uint64_t expected);
  static DecodeError invalid_length_prefix(std::uint64_t found, std::uint64_t expected);
  static DecodeError out_of_bounds_byte(std::uint64_t index);
  static DecodeError offset_into_fixed_portion(std::uint64_t offset);
  static DecodeError offset_skips_variable_bytes(std::uint64_t offset);
  static DecodeError offsets_are_decreasing(std::uint64_t offset);
  static DecodeError offset_out_of_bounds(std::uint64_t offset);
  static DecodeError invalid_list_fixed_bytes_len(std::uint64_t offset);
  static DecodeError zero_length_item();
  static DecodeError bytes_invalid(std::string message);
  static DecodeError union_selector_invalid(std::uint8_t selector);
  // A boolean byte other than 0 or 1: bytes_invalid "Out-of-range for boolean: {byte}".
  static DecodeError boolean_out_of_range(std::uint8_t byte);

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The class a kind belongs to.
DecodeErrorClass error_class(DecodeErrorKind kind);

// The debug text of an error, naming the kind and its values, e.g.
// "InvalidByteLength { len: 9, expected: 8 }", "OffsetsAreDecreasing(12)",
// "BytesInvalid(\"Out-of-range for boolean: 2\")", "UnionSelectorInvalid(38)".
std::string to_string(const DecodeError& error);
// Writes the debug text (test failure messages, logs).
std::ostream& operator<<(std::ostream& out, const DecodeError& error);

// The name of a kind alone, e.g. "OffsetOutOfBounds".
std::string_view kind_name(DecodeErrorKind kind);

}  // namespace qv_ssz
