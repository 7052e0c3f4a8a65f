/*
 * Creates decode errors and describes them from one constant table with a row per kind. The
 * factory functions store just the kind and its values, and to_string later combines them with the
 * row's name, labels and shape. Class and name lookups read the same row. Because rows are found
 * by the enum's numeric value, a new kind needs its row at the matching position.
 */
#include "qv_ssz/decode_error.hpp"

#include <qv_base/quoted.hpp>

#include <array>
#include <ostream>
#include <utility>

namespace qv_ssz {
namespace {

// How a kind prints its values in the debug text.
enum class Shape : std::uint8_t {
  unit,       // Name
  one_value,  // Name(value)
  named,      // Name { first: value, second: expected } (second may be empty)
  text,       // Name("message")
};

// The kind field serves the compile-time order check, and first and second are labels read only
// for the named shape. The views point to string literals, so they stay valid for the whole
// program.
struct KindInfo {
  DecodeErrorKind kind;
  std::string_view name;
  DecodeErrorClass error_class;
  Shape shape;
  std::string_view first = {};
  std::string_view second = {};
};

using enum DecodeErrorKind;
using C = DecodeErrorClass;

// Indexed by DecodeErrorKind; the order is checked at compile time below.
constexpr std::array kinds{
    KindInfo{invalid_byte_length, "InvalidByteLength", C::wrong_length, Shape::named, "len",
             "expected"},
    KindInfo{invalid_length_prefix, "InvalidLengthPrefix", C::wrong_length, Shape::named, "len",
             "expected"},
    KindInfo{out_of_bounds_byte, "OutOfBoundsByte", C::out_of_bounds_byte, Shape::named, "i"},
    KindInfo{offset_into_fixed_portion, "OffsetIntoFixedPortion", C::bad_offset, Shape::one_value},
    KindInfo{offset_skips_variable_bytes, "OffsetSkipsVariableBytes", C::bad_offset,
             Shape::one_value},
    KindInfo{offsets_are_decreasing, "OffsetsAreDecreasing", C::bad_offset, Shape::one_value},
    KindInfo{offset_out_of_bounds, "OffsetOutOfBounds", C::bad_offset, Shape::one_value},
    KindInfo{invalid_list_fixed_bytes_len, "InvalidListFixedBytesLen", C::bad_list_header,
             Shape::one_value},
    KindInfo{zero_length_item, "ZeroLengthItem", C::bad_list_header, Shape::unit},
    KindInfo{bytes_invalid, "BytesInvalid", C::bad_bytes, Shape::text},
    KindInfo{union_selector_invalid, "UnionSelectorInvalid", C::bad_selector, Shape::one_value},
};

// Compares each row's kind with its position, so swapping two rows stops the build instead of
// giving errors the wrong name and class.
constexpr bool table_follows_enum() {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (std::to_underlying(kinds[i].kind) != i)
      return false;
  }
  return true;
}
static_assert(table_follows_enum(), "one row per DecodeErrorKind, in enum order");

const KindInfo& info(DecodeErrorKind kind) {
  // at() checks the range, so a value beyond the table throws std::out_of_range instead of reading
  // past its end.
  return kinds.at(std::to_underlying(kind));
}

// Kinds without an expected value leave it at 0, and the message starts empty; bytes_invalid fills
// it in afterwards.
DecodeError make(DecodeErrorKind kind, std::uint64_t value, std::uint64_t expected = 0) {
  return DecodeError{.kind = kind, .value = value, .expected = expected, .message = {}};
}

}  // namespace

// The found length goes in value and the wanted one in expected: 3 and 4 print as
// "InvalidByteLength { len: 3, expected: 4 }".
DecodeError DecodeError::invalid_byte_length(std::uint64_t found, std::uint64_t expected) {
  return make(DecodeErrorKind::invalid_byte_length, found, expected);
}
DecodeError DecodeError::invalid_length_prefix(std::uint64_t found, std::uint64_t expected) {
  return make(DecodeErrorKind::invalid_length_prefix, found, expected);
}
// Uses the named shape with no second label, so index 0 prints as "OutOfBoundsByte { i: 0 }".
DecodeError DecodeError::out_of_bounds_byte(std::uint64_t index) {
  return make(DecodeErrorKind::out_of_bounds_byte, index);
}
// This and the next three factories keep the offending offset itself, and their kinds share the
// class bad_offset.
DecodeError DecodeError::offset_into_fixed_portion(std::uint64_t offset) {
  return make(DecodeErrorKind::offset_into_fixed_portion, offset);
}
DecodeError DecodeError::offset_skips_variable_bytes(std::uint64_t offset) {
  return make(DecodeErrorKind::offset_skips_variable_bytes, offset);
}
DecodeError DecodeError::offsets_are_decreasing(std::uint64_t offset) {
  return make(DecodeErrorKind::offsets_are_decreasing, offset);
}
DecodeError DecodeError::offset_out_of_bounds(std::uint64_t offset) {
  return make(DecodeErrorKind::offset_out_of_bounds, offset);
}
// Takes an offset too, but its class is bad_list_header, so code that branches on the class sees
// it apart from the offset errors above.
DecodeError DecodeError::invalid_list_fixed_bytes_len(std::uint64_t offset) {
  return make(DecodeErrorKind::invalid_list_fixed_bytes_len, offset);
}
// The 0 only fills the field; the unit shape prints the bare name.
DecodeError DecodeError::zero_length_item() {
  return make(DecodeErrorKind::zero_length_item, 0);
}
DecodeError DecodeError::bytes_invalid(std::string message) {
  DecodeError error = make(DecodeErrorKind::bytes_invalid, 0);
  error.message = std::move(message);
  return error;
}
// The selector is widened to 64 bits, so it prints as a number and not as a character: 9 gives
// "UnionSelectorInvalid(9)".
DecodeError DecodeError::union_selector_invalid(std::uint8_t selector) {
  return make(DecodeErrorKind::union_selector_invalid, selector);
}
// Has no kind of its own: callers see bytes_invalid and can tell it apart only by the message. A
// byte of 2 gives "Out-of-range for boolean: 2".
DecodeError DecodeError::boolean_out_of_range(std::uint8_t byte) {
  return bytes_invalid("Out-of-range for boolean: " + std::to_string(byte));
}

// Several kinds can map to one class; both length errors, for instance, give wrong_length.
DecodeErrorClass error_class(DecodeErrorKind kind) {
  return info(kind).error_class;
}

// The view refers to the constant table, so callers may keep it without copying.
std::string_view kind_name(DecodeErrorKind kind) {
  return info(kind).name;
}

// The row's shape decides which fields of the error are read; the others are ignored. A new Shape
// needs a case here, or only the kind's name is printed.
std::string to_string(const DecodeError& error) {
  const KindInfo& kind = info(error.kind);
  std::string text(kind.name);
  switch (kind.shape) {
    case Shape::unit:
      break;
    case Shape::one_value:
      text += "(" + std::to_string(error.value) + ")";
      break;
    case Shape::named:
      text += " { " + std::string(kind.first) + ": " + std::to_string(error.value);
      // An empty second label means the kind has no expected value, so the default 0 is not shown.
      if (!kind.second.empty()) {
        text += ", " + std::string(kind.second) + ": " + std::to_string(error.expected);
      }
      text += " }";
      break;
    case Shape::text:
      text += "(" + qv_base::quoted(error.message) + ")";
      break;
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const DecodeError& error) {
  // The text is built before it reaches the stream, so a setting such as std::hex does not change
  // its numbers, and a field width applies to the text as a whole.
  return out << to_string(error);
}

}  // namespace qv_ssz
