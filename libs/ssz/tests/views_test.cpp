// A view splits a record's fields and a list's items where the decoder
// would, and refuses what the decoder refuses with the same error, without
// decoding any of it.

#include <qv_ssz/views.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "sample_records.hpp"

namespace {

using namespace qv_ssz_samples;
using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::DecodeError;
using qv_ssz::RecordView;
using qv_ssz::VariableListView;

// Two lists around a fixed field: fixed part 12 bytes.
struct Launch {
  // The fixed part holds argv's offset in bytes 0 to 3, uid in 4 to 7 and env's offset in 8 to 11,
  // so the first offset of a well-formed record is 12.
  std::vector<Bytes> argv;
  std::uint32_t uid = 0;
  std::vector<Bytes> env;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("argv", &Launch::argv), qv_ssz::field("uid", &Launch::uid),
                 qv_ssz::field("env", &Launch::env)};
  friend bool operator==(const Launch&, const Launch&) = default;
};

// Empty when the decode succeeds, so a table can hold this next to a view function of the same
// signature and compare their results directly.
template <class T>
std::optional<DecodeError> decode_error_of(ByteView bytes) {
  auto decoded = qv_ssz::decode<T>(bytes);
  return decoded ? std::nullopt : std::optional(decoded.error());
}

// Only the split is tried: an empty result means the offset table was accepted, not that any item
// was looked at.
std::optional<DecodeError> list_view_error_of(ByteView bytes) {
  auto view = VariableListView::of(bytes);
  return view ? std::nullopt : std::optional(view.error());
}

// The record split, then its argv list.
std::optional<DecodeError> launch_argv_view_error_of(ByteView bytes) {
  // The record is split first, so an error in its own offsets hides whatever is wrong inside argv.
  auto launch = RecordView<Launch>::of(bytes);
  if (!launch)
    return launch.error();
  // The list gets only argv's bytes, so its offsets count from argv's start and are bounded by
  // argv's end, not by the record's.
  return list_view_error_of(launch->field(&Launch::argv));
}

// Each input goes through a view and through the decoder, and both have to give the expected
// error. The order of the checks counts too: a list offset of 4 under a table of 8 bytes is
// reported as lying in the fixed portion, while a record's 11 after 12 is reported as decreasing,
// though it also lies inside the 12 fixed bytes.
TEST(SszViews, MalformedOffsetsAreRefusedWithTheDecodersError) {
  const struct {
    const char* what;
    // Both columns are plain function pointers, which lets list cases and record cases share one
    // table.
    std::optional<DecodeError> (*view)(ByteView);
    std::optional<DecodeError> (*decode)(ByteView);
    // A list's first offset is also the size of its offset table: 12 means three items. With
    // offsets 12, 14 and 13 the third falls below the second and is refused. The header 2^32 - 4
    // is a multiple of 4, so it is left to the bounds check.
    Bytes input;
    // Length errors carry the bytes found, then the bytes needed. An 8-byte Launch has none left
    // for env's offset, hence 0 and 4. Offset errors carry the offending offset, relative to the
    // list or record that contains it.
    DecodeError expected;
  } cases[] = {
      {"list of 1 to 3 bytes",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {4, 0},
       DecodeError::invalid_length_prefix(2, 4)},
      {"list header not a multiple of 4",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {6, 0, 0, 0, 1, 2},
       DecodeError::invalid_list_fixed_bytes_len(6)},
      {"list header zero",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {0, 0, 0, 0},
       DecodeError::invalid_list_fixed_bytes_len(0)},
      {"list header past the end",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {12, 0, 0, 0, 12, 0, 0, 0},
       DecodeError::offset_out_of_bounds(12)},
      {"list header of 2^32 - 4",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {0xfc, 0xff, 0xff, 0xff, 4, 0, 0, 0},
       DecodeError::offset_out_of_bounds(0xfffffffc)},
      {"item offset into the table",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {8, 0, 0, 0, 4, 0, 0, 0},
       DecodeError::offset_into_fixed_portion(4)},
      {"item offsets decreasing",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {12, 0, 0, 0, 14, 0, 0, 0, 13, 0, 0, 0, 1, 2, 3},
       DecodeError::offsets_are_decreasing(13)},
      {"last item offset past the end",
       list_view_error_of,
       decode_error_of<std::vector<Bytes>>,
       {12, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0},
       DecodeError::offset_out_of_bounds(13)},
      {"record ending inside its fixed part",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {8, 0, 0, 0, 0, 0, 0, 0},
       DecodeError::invalid_length_prefix(0, 4)},
      {"record's first offset into its fixed part",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {8, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0},
       DecodeError::offset_into_fixed_portion(8)},
      {"record's first offset skipping bytes",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {13, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 9},
       DecodeError::offset_skips_variable_bytes(13)},
      {"record's offsets decreasing",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {12, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0},
       DecodeError::offsets_are_decreasing(11)},
      {"record's offset past the end",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {12, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0},
       DecodeError::offset_out_of_bounds(13)},
      {"argv's table past the record's end",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       {12, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0},
       DecodeError::offset_out_of_bounds(12)},
      {"argv's item past argv's own end",
       launch_argv_view_error_of,
       decode_error_of<Launch>,
       // argv runs from 12 to 20; its second item would start at 24, inside env.
       {12, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0, 1, 2, 3, 4, 5},
       DecodeError::offset_out_of_bounds(12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto view_error = c.view(c.input);
    // Must stop the test here, since the next check dereferences the optional.
    ASSERT_TRUE(view_error.has_value()) << "the view accepted it";
    EXPECT_EQ(*view_error, c.expected) << qv_ssz::to_string(*view_error);
    // Compares two optionals, so a decoder that accepts the input fails this check as well.
    EXPECT_EQ(c.decode(c.input), view_error) << "the decoder refuses it alike";
  }
}

// What a view shows of a valid encoding is what its decode holds: counts,
// and each item's bytes.
TEST(SszViews, ShowTheCountsAndItemsTheDecoderWouldGive) {
  // An empty list and a list of one empty item must stay apart: the first takes no bytes, the
  // second a single offset of 4. In the last record argv's offsets are 16, 18, 18 and 18, so its
  // two empty items start where "x" does and differ from it only in where they end.
  const Launch launches[] = {
      {},
      {.argv = {Bytes{}}, .uid = 7, .env = {}},
      {.argv = {{'/', 'b'}, {}, {}, {'x'}}, .uid = 65534, .env = {{'A', '=', '1'}, {}}},
  };
  for (const Launch& launch : launches) {
    const Bytes bytes = qv_ssz::encode(launch);
    const auto record = RecordView<Launch>::of(bytes);
    ASSERT_TRUE(record.has_value()) << qv_ssz::to_string(record.error());
    // argv and env have the same type, so their member pointers do too, and one loop can check
    // both against the expected lists.
    for (const auto& [member, items] :
         {std::pair{&Launch::argv, launch.argv}, std::pair{&Launch::env, launch.env}}) {
      const auto list = VariableListView::of(record->field(member));
      ASSERT_TRUE(list.has_value()) << qv_ssz::to_string(list.error());
      // Equal counts are required before the loop, which indexes the view by the expected list's
      // size.
      ASSERT_EQ(list->size(), items.size());
      for (std::size_t index = 0; index < items.size(); ++index) {
        const ByteView item = (*list)[index];
        // Copies the viewed bytes into an owning Bytes so that they compare with the expected
        // item.
        EXPECT_EQ(Bytes(item.begin(), item.end()), items[index]) << "item " << index;
      }
    }
    const ByteView uid = record->field(&Launch::uid);
    // A failed decode compares unequal to the number, so this line also catches an error.
    EXPECT_EQ(qv_ssz::decode<std::uint32_t>(uid), launch.uid);
  }

  // Lists of records split the same way, item by item.
  Generator generator(7);
  // One generator runs through all the rounds, so a round's record depends on the rounds before
  // it.
  for (int round = 0; round < 20; ++round) {
    const Outer outer = generator.outer();
    const Bytes bytes = qv_ssz::encode(outer);
    const auto record = RecordView<Outer>::of(bytes);
    ASSERT_TRUE(record.has_value());
    const auto inners = VariableListView::of(record->field(&Outer::inners));
    ASSERT_TRUE(inners.has_value());
    ASSERT_EQ(inners->size(), outer.inners.size());
    // Each item is decoded from its own slice alone, so the split has to give the boundaries the
    // encoder used for that Inner.
    for (std::size_t index = 0; index < inners->size(); ++index)
      EXPECT_EQ(qv_ssz::decode<Inner>((*inners)[index]), outer.inners[index]);
  }
}

}  // namespace
