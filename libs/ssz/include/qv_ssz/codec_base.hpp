#pragma once
// What every codec builds on: the Codec template that each kind of value
// specialises, the results decoders return, and the byte and size helpers the
// codecs of lists and containers share. The layout rules are in codec.hpp.
//
// Include <qv_ssz/codec.hpp> rather than this header alone: a codec of a compound
// value finds the codecs of its parts only where all of them are declared.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/decode_error.hpp"
#include "qv_ssz/layout.hpp"

namespace qv_ssz {

template <class T>
struct Codec;

// A type the codec knows how to lay out.
template <class T>
concept Encodable = requires {
  { Codec<T>::is_fixed_size } -> std::convertible_to<bool>;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

namespace detail {

template <class T>
constexpr std::size_t fixed_part_size_of() {
  return Codec<T>::is_fixed_size ? Codec<T>::fixed_size : offset_size;
}

// The bytes the encoding of `value` takes.
template <class T>
std::size_t size_of_encoding(const T& value) {
  if constexpr (Codec<T>::is_fixed_size) {
    return Codec<T>::fixed_size;
  } else {
    return Codec<T>::encoded_size(value);
  }
}

// The fewest bytes any encoding of a T takes.
template <class T>
constexpr std::size_t least_size_of() {
  if constexpr (Codec<T>::is_fixed_size) {
    return Codec<T>::fixed_size;
  } else if constexpr (requires { Codec<T>::least_size; }) {
    return Codec<T>::least_size;
  } else {
    return 0;
  }
}

// How many items of T a list of `count` offsets over `bytes` bytes can hold once
// each item takes its least size: a decoder reserves no more than this, so an
// offset table full of items too short to be valid costs the sender, not the
// receiver.
template <class T>
constexpr std::size_t items_that_fit(std::size_t bytes, std::size_t count) {
  constexpr std::size_t least = least_size_of<T>();
  if constexpr (least == 0) {
    return count;
  } else {
    return std::min(count, (bytes - count * offset_size) / least);
  }
}

inline void store_u32_le(std::uint32_t value, std::uint8_t* at) {
  for (std::size_t i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offsets are 32 bits on the wire; a value that large cannot be framed anyway.
inline std::uint32_t to_offset(std::size_t distance) {
  return static_cast<std::uint32_t>(distance);
}

template <std::unsigned_integral T>
T load_le(const std::uint8_t* from) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(T{from[i]} << (8 * i));
  return value;
}

// Decodes consecutive fixed-size items from `bytes`; a short last item is refused by
// the item's own codec (invalid_byte_length with its size).
template <class T, class Out>
DecodeResult<Out> decode_fixed_items(ByteView bytes, Out items) {
  constexpr std::size_t size = Codec<T>::fixed_size;
  if constexpr (size == 0) {
    if (!bytes.empty())
      return std::unexpected(DecodeError::zero_length_item());
    return items;
  } else {
    if constexpr (requires { items.reserve(std::size_t{}); }) {
      items.reserve((bytes.size() + size - 1) / size);
    }
    for (std::size_t at = 0, index = 0; at < bytes.size(); at += size, ++index) {
      auto item = Codec<T>::decode(bytes.subspan(at, std::min(size, bytes.size() - at)));
      if (!item)
        return std::unexpected(std::move(item).error());
      if constexpr (requires { items.push_back(std::move(*item)); }) {
        items.push_back(std::move(*item));
      } else {
        items[index] = std::move(*item);
      }
    }
    return items;
  }
}

}  // namespace detail

}  // namespace qv_ssz
