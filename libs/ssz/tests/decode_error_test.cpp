/*
 * Holds the debug text and the error class of each DecodeError in one table, built through the
 * same factory functions the decoder uses, and compares both in a single loop. The numbers in a
 * row are arguments only; no bytes are decoded here.
 */
#include <gtest/gtest.h>

#include <qv_ssz/decode_error.hpp>

namespace {

using qv_ssz::DecodeError;
using qv_ssz::DecodeErrorClass;

struct Display {
  DecodeError error;
  const char* text;
  DecodeErrorClass error_class;
};

TEST(SszDecodeError, DebugTextAndClassOfEveryKind) {
  // The boolean error has no name of its own in the text: it prints as BytesInvalid with a
  // message, and shares that class. The "say" row checks that quotes and line breaks in a message
  // are escaped; its expected text is a raw string, so the backslashes in it are literal.
  const Display rows[] = {
      {DecodeError::invalid_byte_length(9, 8), "InvalidByteLength { len: 9, expected: 8 }",
       DecodeErrorClass::wrong_length},
      {DecodeError::invalid_length_prefix(2, 4), "InvalidLengthPrefix { len: 2, expected: 4 }",
       DecodeErrorClass::wrong_length},
      {DecodeError::out_of_bounds_byte(0), "OutOfBoundsByte { i: 0 }",
       DecodeErrorClass::out_of_bounds_byte},
      {DecodeError::offset_into_fixed_portion(3), "OffsetIntoFixedPortion(3)",
       DecodeErrorClass::bad_offset},
      {DecodeError::offset_skips_variable_bytes(17), "OffsetSkipsVariableBytes(17)",
       DecodeErrorClass::bad_offset},
      {DecodeError::offsets_are_decreasing(12), "OffsetsAreDecreasing(12)",
       DecodeErrorClass::bad_offset},
      {DecodeError::offset_out_of_bounds(4294967295), "OffsetOutOfBounds(4294967295)",
       DecodeErrorClass::bad_offset},
      {DecodeError::invalid_list_fixed_bytes_len(6), "InvalidListFixedBytesLen(6)",
       DecodeErrorClass::bad_list_header},
      {DecodeError::zero_length_item(), "ZeroLengthItem", DecodeErrorClass::bad_list_header},
      {DecodeError::boolean_out_of_range(2), R"(BytesInvalid("Out-of-range for boolean: 2"))",
       DecodeErrorClass::bad_bytes},
      {DecodeError::bytes_invalid("say \"hi\"\n"), R"(BytesInvalid("say \"hi\"\n"))",
       DecodeErrorClass::bad_bytes},
      {DecodeError::union_selector_invalid(200), "UnionSelectorInvalid(200)",
       DecodeErrorClass::bad_selector},
  };
  for (const Display& row : rows) {
    EXPECT_EQ(qv_ssz::to_string(row.error), row.text);
    // The class check prints the row's text on failure, since the class alone would not tell which
    // row failed.
    EXPECT_EQ(qv_ssz::error_class(row.error.kind), row.error_class) << row.text;
  }
}

}  // namespace
