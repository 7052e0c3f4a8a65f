// Decoding what the encoder wrote gives back the value, for random values of a
// schema that nests every kind; the encoding is canonical, and its size is known
// before it is written.

#include <gtest/gtest.h>

#include "sample_records.hpp"

namespace {

using namespace qv_ssz_samples;
using qv_ssz::Bytes;
using qv_ssz::ByteView;

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, so a
// calling loop goes on to its next value.
template <class T>
void expect_round_trip(const T& value) {
  const Bytes bytes = qv_ssz::encode(value);
  EXPECT_EQ(qv_ssz::encoded_size(value), bytes.size());
  const auto decoded = qv_ssz::decode<T>(bytes);
  ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
  EXPECT_TRUE(*decoded == value);
  // Encoding again catches a decoded value that compares equal but would be written differently.
  EXPECT_EQ(qv_ssz::encode(*decoded), bytes);
}

TEST(SszRoundTrip, RandomRecords) {
  Generator generator(20261213);
  for (int i = 0; i < 400; ++i) {
    // The seed is fixed, so the index is enough to find a failing record again.
    SCOPED_TRACE(i);
    expect_round_trip(generator.outer());
  }
}

TEST(SszRoundTrip, RandomListsOfRecordsAndUnions) {
  Generator generator(7);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // Sizes cycle through 0, 1, 2 and 3, so every fourth list is empty and encodes to no bytes.
    std::vector<Outer> outers(static_cast<std::size_t>(i % 4));
    for (auto& outer : outers)
      outer = generator.outer();
    expect_round_trip(outers);
    expect_round_trip(generator.event());
  }
}

// The payload type alone cannot identify the alternative here. Selectors 1 and 2 must produce
// encodings that differ in the first byte only, and decoding must bring back the right one.
TEST(SszRoundTrip, SelectorsSharingAPayloadStayApart) {
  const Inner inner{.name = {1, 2}, .count = 3, .flag = true};
  const Event first = Alt<1, Inner>{inner};
  const Event second = Alt<2, Inner>{inner};
  const Bytes first_bytes = qv_ssz::encode(first);
  const Bytes second_bytes = qv_ssz::encode(second);
  EXPECT_EQ(first_bytes[0], 1);
  EXPECT_EQ(second_bytes[0], 2);
  EXPECT_TRUE(std::equal(first_bytes.begin() + 1, first_bytes.end(), second_bytes.begin() + 1));

  const auto decoded = qv_ssz::decode<Event>(second_bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(qv_ssz::selector_of(*decoded), 2);
  // Alt<1, Inner> and Alt<2, Inner> are distinct types, which is what lets the variant be queried
  // by type.
  ASSERT_TRUE((std::holds_alternative<Alt<2, Inner>>(*decoded)));
  EXPECT_EQ((std::get<Alt<2, Inner>>(*decoded).value), inner);
}

TEST(SszRoundTrip, UnitVariantIsTheSelectorAlone) {
  EXPECT_EQ(qv_ssz::encode(Event{Alt<5>{}}), Bytes{5});
  const auto decoded = qv_ssz::decode<Event>(Bytes{5});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::holds_alternative<Alt<5>>(*decoded));
}

TEST(SszLayout, FixedAndVariableSizes) {
  static_assert(qv_ssz::is_fixed_size<FixedPair>);
  // 2 + 8 bytes, without the padding the struct has in memory.
  static_assert(qv_ssz::Codec<FixedPair>::fixed_size == 10);
  static_assert(!qv_ssz::is_fixed_size<Inner>);
  // Two offsets of 4 bytes, for name and count, plus 1 byte for flag.
  static_assert(qv_ssz::Codec<Inner>::fixed_part_bytes == 9);
  static_assert(qv_ssz::Codec<std::array<std::uint8_t, 3>>::fixed_size == 3);
  static_assert(qv_ssz::Codec<qv_ssz::Unit>::fixed_size == 0);
  // The record's fixed part: u64, enum, then offsets, the array, the remaining offsets.
  static_assert(qv_ssz::Codec<Outer>::fixed_part_bytes == 8 + 1 + 4 * 8 + 3 + 4 * 0);
}

TEST(SszLayout, OffsetsCountFromTheContainerStartAndEmptyFieldsShareOffsets) {
  // {name: "", count: absent, flag: true}: offsets 9 and 9, the option's single byte 0.
  const Inner inner{.name = {}, .count = std::nullopt, .flag = true};
  // The flag is byte 8, ahead of both payloads. The empty name covers 9 to 9, so count starts at
  // the same offset.
  EXPECT_EQ(qv_ssz::encode(inner), (Bytes{9, 0, 0, 0, 9, 0, 0, 0, 1, 0}));

  // Nested inside a tuple after a u16, the inner offsets stay relative to the inner record.
  const std::tuple<std::uint16_t, Inner> outer{0xabcd,
                                               Inner{.name = {7}, .count = 1, .flag = false}};
  // The record starts at byte 6, after the integer and its offset. Its own offsets 9 and 10
  // therefore mean bytes 15 and 16 of the whole.
  EXPECT_EQ(qv_ssz::encode(outer), (Bytes{0xcd, 0xab, 6, 0, 0,  0,              //
                                          9,    0,    0, 0, 10, 0, 0, 0, 0, 7,  //
                                          1,    1,    0, 0, 0}));
}

TEST(SszLayout, ListOfVariableItemsHasOneOffsetPerItem) {
  const std::vector<Bytes> texts{{0xaa}, {}, {0xbb, 0xcc}};
  // Three 4-byte offsets make the first one 12. The empty second text shows as two equal offsets
  // of 13.
  EXPECT_EQ(qv_ssz::encode(texts),
            (Bytes{12, 0, 0, 0, 13, 0, 0, 0, 13, 0, 0, 0, 0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(qv_ssz::encode(std::vector<Bytes>{}), Bytes{});
  // An empty list has no offset table at all, so empty input must decode to it.
  const auto empty = qv_ssz::decode<std::vector<Bytes>>(Bytes{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(SszLayout, ForEachFieldVisitsInWireOrder) {
  const FixedPair pair{.small = 1, .large = 2};
  std::vector<std::string_view> names;
  std::uint64_t sum = 0;
  // The lambda is generic because the two fields have different integer types.
  qv_ssz::for_each_field(pair, [&](std::string_view name, const auto& value) {
    names.push_back(name);
    sum += value;
  });
  EXPECT_EQ(names, (std::vector<std::string_view>{"small", "large"}));
  EXPECT_EQ(sum, 3u);
}

}  // namespace
