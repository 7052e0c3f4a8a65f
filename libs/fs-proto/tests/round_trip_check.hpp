#pragma once
// The round trip of every variant of a union, in both sample shapes, and of every
// truncation of each encoding: a cut inside the selector and the body's fixed part
// must fail; a longer cut either fails or decodes to a value that encodes to exactly
// the bytes that were left, so a decoder never invents or drops bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include <qv_ssz/debug.hpp>
#include <qv_ssz/ssz.hpp>

#include "sample_values.hpp"

namespace quorvelfs_proto_tests {

// Bytes of an encoding that every successful decode needs: the selector and the
// fixed part of the body.
template <class Payload>
constexpr std::size_t fixed_prefix() {
  using Codec = qv_ssz::Codec<Payload>;
  if constexpr (Codec::is_fixed_size) {
    return 1 + Codec::fixed_size;
  } else if constexpr (requires { Codec::fixed_part_bytes; }) {
    return 1 + Codec::fixed_part_bytes;
  } else {
    return 1;
  }
}

// One value of a variant with `selector`, whose encoding needs `must_fail_below`
// bytes at least. Kept apart from the variant's type so that the checks are compiled
// once per union, not once per variant.
template <class Union>
struct RoundTripCase {
  Union value;
  std::uint8_t selector;
  std::size_t must_fail_below;
};

template <class Union>
void expect_round_trip(const RoundTripCase<Union>& round_trip) {
  const Union& value = round_trip.value;
  SCOPED_TRACE(qv_ssz::debug_string(value, qv_ssz::DebugBytes::text));
  const qv_ssz::Bytes bytes = qv_ssz::encode(value);
  ASSERT_EQ(bytes.at(0), round_trip.selector);
  EXPECT_EQ(qv_ssz::encoded_size(value), bytes.size());
  const auto decoded = qv_ssz::decode<Union>(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, value);

  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const qv_ssz::ByteView cut = qv_ssz::ByteView(bytes).first(length);
    const auto decoded_cut = qv_ssz::decode<Union>(cut);
    if (length < round_trip.must_fail_below) {
      EXPECT_FALSE(decoded_cut) << "cut to " << length << " bytes";
    } else if (decoded_cut) {
      EXPECT_EQ(qv_ssz::encode(*decoded_cut), qv_ssz::Bytes(cut.begin(), cut.end()))
          << "cut to " << length << " bytes";
    }
  }
}

template <class Union, class Variant>
void add_cases(std::vector<RoundTripCase<Union>>& cases) {
  for (Shape shape : shapes) {
    cases.push_back({sample<Variant>(shape), Variant::ssz_selector,
                     fixed_prefix<typename Variant::payload_type>()});
  }
}

template <class Union>
struct Variants;
template <class... Alts>
struct Variants<std::variant<Alts...>> {
  static constexpr std::size_t count = sizeof...(Alts);
  template <std::size_t Index>
  using at = std::variant_alternative_t<Index, std::variant<Alts...>>;
};
template <class Family>
struct Variants<qv_ssz::WideUnion<Family>> : Family::alternatives {};

// Checks variants First to First + Count - 1 of `Union` (a std::variant or a wide
// union); the wide unions are checked in halves, each half in a file of its own, to
// keep the files quick to compile.
template <class Union, std::size_t First = 0, std::size_t Count = Variants<Union>::count>
void expect_variants_round_trip() {
  using List = Variants<Union>;
  static_assert(First + Count <= List::count);
  std::vector<RoundTripCase<Union>> cases;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (add_cases<Union, typename List::template at<First + I>>(cases), ...);
  }
  (std::make_index_sequence<Count>{});
  for (const RoundTripCase<Union>& round_trip : cases)
    expect_round_trip(round_trip);
}

}  // namespace quorvelfs_proto_tests
