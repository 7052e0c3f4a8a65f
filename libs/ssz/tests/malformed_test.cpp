// Every malformed input is refused with its specific error, and no decode reads
// outside its input (the sanitizers of the ci build watch the reads).

#include <gtest/gtest.h>

#include "sample_records.hpp"

namespace {

using namespace qv_ssz_samples;
using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::DecodeError;

// {u64, bytes, bytes}: fixed part 16.
using TwoTexts = std::tuple<std::uint64_t, Bytes, Bytes>;
using EnumOnly = std::tuple<Level>;

// Reduces a decode to its error, or to nullopt when it succeeds. The signature does not depend on
// T, so instances for different types fit in one table of function pointers.
template <class T>
std::optional<DecodeError> error_of(ByteView bytes) {
  auto decoded = qv_ssz::decode<T>(bytes);
  if (decoded)
    return std::nullopt;
  // Returned by value, since decoded is local and ends with this call.
  return decoded.error();
}

struct Case {
  const char* what;
  // Points to an error_of instance, which fixes the type to decode while the table row itself
  // stays untyped.
  std::optional<DecodeError> (*decode)(ByteView);
  Bytes input;
  // Compared as a whole, so the numbers inside the error must match as well as its kind.
  DecodeError expected;
};

// The TwoTexts rows build on a fixed part of 8 + 4 + 4 = 16 bytes, so the first offset must be 16.
// With 17 and then 16 the decreasing order is reported, although 17 also skips a byte. In a list
// of variable items the first offset is also the table size: 12 claims three entries, which 8
// bytes of input cannot hold. In the nested row the list offset 4 leads to a record whose name is
// empty at 9, where the optional's selector is 7.
const Case cases[] = {
    // Unions.
    {"empty union", error_of<Event>, {}, DecodeError::out_of_bounds_byte(0)},
    {"selector naming no variant", error_of<Event>, {3}, DecodeError::union_selector_invalid(3)},
    {"selector above 127", error_of<Event>, {200}, DecodeError::union_selector_invalid(200)},
    {"unit variant with a byte", error_of<Event>, {5, 0}, DecodeError::invalid_byte_length(1, 0)},
    {"fixed payload too long", error_of<Event>, Bytes(12, 0),
     DecodeError::invalid_byte_length(11, 10)},
    // Fixed-size values.
    {"u32 short", error_of<std::uint32_t>, {1, 2, 3}, DecodeError::invalid_byte_length(3, 4)},
    {"boolean 2", error_of<bool>, {2}, DecodeError::bytes_invalid("Out-of-range for boolean: 2")},
    {"boolean 255",
     error_of<bool>,
     {255},
     DecodeError::bytes_invalid("Out-of-range for boolean: 255")},
    {"enumeration past its count", error_of<EnumOnly>, {4}, DecodeError::union_selector_invalid(4)},
    {"byte array short",
     error_of<std::array<std::uint8_t, 3>>,
     {1, 2},
     DecodeError::invalid_byte_length(2, 3)},
    {"fixed record too long", error_of<FixedPair>, Bytes(11, 0),
     DecodeError::invalid_byte_length(11, 10)},
    // Containers.
    {"ends inside a fixed field",
     error_of<TwoTexts>,
     {1, 2, 3},
     DecodeError::invalid_byte_length(3, 8)},
    {"ends inside an offset",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 16, 0},
     DecodeError::invalid_length_prefix(2, 4)},
    {"first offset into the fixed part",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 16, 0, 0, 0},
     DecodeError::offset_into_fixed_portion(15)},
    {"first offset skipping bytes",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0, 9},
     DecodeError::offset_skips_variable_bytes(17)},
    {"decreasing offsets",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0, 0, 16, 0, 0, 0, 9},
     DecodeError::offsets_are_decreasing(16)},
    {"offset past the end",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 9},
     DecodeError::offset_out_of_bounds(18)},
    {"huge offset",
     error_of<TwoTexts>,
     {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 16, 0, 0, 0},
     DecodeError::offset_out_of_bounds(0xffffffff)},
    // Options.
    {"empty option",
     error_of<std::optional<std::uint32_t>>,
     {},
     DecodeError::out_of_bounds_byte(0)},
    {"option selector 2",
     error_of<std::optional<std::uint32_t>>,
     {2},
     DecodeError::union_selector_invalid(2)},
    {"present u32 of 3 bytes",
     error_of<std::optional<std::uint32_t>>,
     {1, 1, 2, 3},
     DecodeError::invalid_byte_length(3, 4)},
    {"present u64 of 7 bytes",
     error_of<std::shared_ptr<const std::uint64_t>>,
     {1, 1, 2, 3, 4, 5, 6, 7},
     DecodeError::invalid_byte_length(7, 8)},
    // Lists of fixed-size items.
    {"length not a multiple of the item",
     error_of<std::vector<std::uint32_t>>,
     {1, 0, 0, 0, 2},
     DecodeError::invalid_byte_length(1, 4)},
    {"zero-size items with bytes",
     error_of<std::vector<qv_ssz::Unit>>,
     {0},
     DecodeError::zero_length_item()},
    {"bad item in a list",
     error_of<std::vector<bool>>,
     {1, 0, 3},
     DecodeError::bytes_invalid("Out-of-range for boolean: 3")},
    // Lists of variable-size items.
    {"list of 1 to 3 bytes",
     error_of<std::vector<Bytes>>,
     {4, 0},
     DecodeError::invalid_length_prefix(2, 4)},
    {"list header not a multiple of 4",
     error_of<std::vector<Bytes>>,
     {6, 0, 0, 0, 1, 2},
     DecodeError::invalid_list_fixed_bytes_len(6)},
    {"list header zero",
     error_of<std::vector<Bytes>>,
     {0, 0, 0, 0},
     DecodeError::invalid_list_fixed_bytes_len(0)},
    {"list header past the end",
     error_of<std::vector<Bytes>>,
     {12, 0, 0, 0, 12, 0, 0, 0},
     DecodeError::offset_out_of_bounds(12)},
    {"item offset into the table",
     error_of<std::vector<Bytes>>,
     {8, 0, 0, 0, 4, 0, 0, 0},
     DecodeError::offset_into_fixed_portion(4)},
    {"item offsets decreasing",
     error_of<std::vector<Bytes>>,
     {12, 0, 0, 0, 14, 0, 0, 0, 13, 0, 0, 0, 1, 2, 3},
     DecodeError::offsets_are_decreasing(13)},
    {"item offset past the end",
     error_of<std::vector<Bytes>>,
     {8, 0, 0, 0, 10, 0, 0, 0, 1},
     DecodeError::offset_out_of_bounds(10)},
    // A failure deep inside a record surfaces unchanged.
    {"nested option selector",
     error_of<std::vector<Inner>>,
     {4, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0, 7},
     DecodeError::union_selector_invalid(7)},
};

TEST(SszMalformed, EachInputFailsWithItsError) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = c.decode(c.input);
    // Stops the test when an input decodes, because the next line dereferences the error. Later
    // rows are then not run.
    ASSERT_TRUE(error.has_value()) << "decoded";
    EXPECT_EQ(*error, c.expected) << qv_ssz::to_string(*error);
  }
}

// Each prefix of a valid encoding is refused rather than read past its end.
TEST(SszMalformed, EveryTruncationOfAValidRecordIsRefused) {
  // The fixed seed gives the same 20 records on each run. A prefix passes in one of two ways: it
  // is refused, or it decodes to a value different from the original.
  Generator generator(99);
  for (int i = 0; i < 20; ++i) {
    const Outer outer = generator.outer();
    const Bytes bytes = qv_ssz::encode(outer);
    // Stops one short of the full size, since the whole encoding would decode to an equal value
    // and fail the check below. The first cut, 0, tries empty input.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      // A copy of exactly `cut` bytes, so a read past it is a heap overflow.
      const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto decoded = qv_ssz::decode<Outer>(prefix);
      if (decoded) {
        // Only a trailing variable field may shrink and still decode, to a different value.
        EXPECT_FALSE(*decoded == outer) << "cut at " << cut;
      }
    }
  }
}

// Selector 0 ends the optional, and the two bytes behind it are dropped without an error. A union
// alternative with no payload is stricter and refuses a single extra byte.
TEST(SszMalformed, OptionIgnoresBytesAfterAbsentSelector) {
  const auto absent = qv_ssz::decode<std::optional<Bytes>>(Bytes{0, 7, 7});
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // Selector 1 with nothing after it means present but empty. Three layers are checked in turn:
  // the decode succeeded, the optional holds a value, and that value has no bytes.
  const auto present_empty = qv_ssz::decode<std::optional<Bytes>>(Bytes{1});
  ASSERT_TRUE(present_empty.has_value());
  ASSERT_TRUE(present_empty->has_value());
  EXPECT_TRUE((*present_empty)->empty());
}

// Each variable field ends where the next one starts, and the last ends with the input. Offsets 16
// and 17 give the first text one byte and the second the remaining two, so a longer input would
// only lengthen the second text.
TEST(SszMalformed, TrailingBytesRunIntoTheLastVariableField) {
  const auto decoded = qv_ssz::decode<TwoTexts>(
      Bytes{1, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 17, 0, 0, 0, 0xaa, 0xbb, 0xcc});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<1>(*decoded), Bytes{0xaa});
  EXPECT_EQ(std::get<2>(*decoded), (Bytes{0xbb, 0xcc}));
}

}  // namespace
