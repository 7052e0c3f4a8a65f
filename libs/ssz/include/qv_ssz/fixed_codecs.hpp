/*
 * Converts fixed-size values to and from their wire bytes, one Codec specialisation per kind of
 * type. Encoding appends to the caller's buffer and reports no errors, while decoding takes a view
 * that must be exactly the value's size and returns either the value or a DecodeError. The array
 * codec builds on the codec of its item type, and since it is itself fixed-size, arrays can nest.
 * No state is kept between calls.
 */
#pragma once
// The codecs of fixed-size values: numbers, booleans, one-byte enumerations and
// arrays of fixed-size items. The layout rules are in codec.hpp.
//
// Include <qv_ssz/codec.hpp> rather than this header alone.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <type_traits>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec_base.hpp"
#include "qv_ssz/decode_error.hpp"

namespace qv_ssz {

// ---- Fixed-size numbers ------------------------------------------------------

template <class T>
requires std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>
struct Codec<T> {
  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = sizeof(T);

  static void encode(T value, Bytes& out) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // The lowest byte goes first: the 16-bit value 0x0102 is appended as 02, then 01.
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  static DecodeResult<T> decode(ByteView bytes) {
    // load_le gets a bare pointer without a length, so the size must be settled before it reads.
    if (bytes.size() != sizeof(T)) {
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), sizeof(T)));
    }
    return detail::load_le<T>(bytes.data());
  }
};

template <>
struct Codec<bool> {
  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = 1;

  static void encode(bool value, Bytes& out) { out.push_back(value ? 1 : 0); }
  static DecodeResult<bool> decode(ByteView bytes) {
    if (bytes.size() != 1)
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), 1));
    // Refusing 2 to 255 leaves each boolean exactly one accepted encoding.
    if (bytes[0] > 1)
      return std::unexpected(DecodeError::boolean_out_of_range(bytes[0]));
    return bytes[0] == 1;
  }
};

// An enumeration stored as one byte, declared with an ADL-visible
// `constexpr std::size_t ssz_enum_count(E)` giving its number of values.
template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E e) {
  { ssz_enum_count(e) } -> std::convertible_to<std::size_t>;
};

template <Enumeration E>
struct Codec<E> {
  static constexpr std::size_t count = ssz_enum_count(E{});
  // 256 is the most that fits, because the highest value is then 255.
  static_assert(count >= 1 && count <= 256, "an SSZ enumeration is one byte");

  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = 1;

  static void encode(E value, Bytes& out) { out.push_back(static_cast<std::uint8_t>(value)); }
  static DecodeResult<E> decode(ByteView bytes) {
    if (bytes.size() != 1)
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), 1));
    // Values must run from 0 to count - 1 without gaps, as only this bound is checked: with a
    // count of 3, bytes 0 to 2 pass and 3 is refused.
    if (bytes[0] >= count)
      return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    return static_cast<E>(bytes[0]);
  }
};

template <Encodable T, std::size_t N>
requires(Codec<T>::is_fixed_size) struct Codec<std::array<T, N>> {
  static constexpr bool is_fixed_size = true;
  // Items are packed with no offsets or length: four 16-bit numbers take 4 * 2 = 8 bytes.
  static constexpr std::size_t fixed_size = N * Codec<T>::fixed_size;

  static void encode(const std::array<T, N>& items, Bytes& out) {
    for (const T& item : items)
      Codec<T>::encode(item, out);
  }
  static DecodeResult<std::array<T, N>> decode(ByteView bytes) {
    if (bytes.size() != fixed_size) {
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), fixed_size));
    }
    // The items are decoded into this value-initialised array, so T must be default-constructible.
    return detail::decode_fixed_items<T>(bytes, std::array<T, N>{});
  }
};

}  // namespace qv_ssz
