/*
 * Encodes byte strings, optional values, shared pointers and lists by appending to an output
 * buffer, and decodes them from a view. None of these encodings records its own total length, so
 * decode treats the view it gets as exactly one value and the caller must cut it to size first.
 * Optional and shared values both pass through one pointer-based helper, while lists call the item
 * type's codec for each item. A failed inner decode stops the outer one and its error is passed up
 * unchanged. For each type, encoded_size has to match what encode appends.
 */
#pragma once
// The codecs of variable-size values that are not containers: byte strings,
// options (and the shared values encoded as options) and lists. The layout rules
// are in codec.hpp.
//
// Include <qv_ssz/codec.hpp> rather than this header alone.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec_base.hpp"
#include "qv_ssz/decode_error.hpp"
#include "qv_ssz/layout.hpp"

namespace qv_ssz {

// ---- Byte strings ----------------------------------------------------------------

template <class T>
requires std::same_as<T, Bytes> || std::same_as<T, std::string>
struct Codec<T> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;

  // No length or terminator is written; the reader learns where the string ends from the size of
  // the view it is handed.
  static void encode(const T& value, Bytes& out) {
    out.insert(out.end(), value.begin(), value.end());
  }
  static std::size_t encoded_size(const T& value) { return value.size(); }
  // Any byte sequence is accepted, the empty one included, so this decode reports no error of its
  // own. The parentheses select the iterator-range constructor.
  static DecodeResult<T> decode(ByteView bytes) { return T(bytes.begin(), bytes.end()); }
};

// ---- Option ----------------------------------------------------------------------

namespace detail {

// Works on a plain pointer, null meaning absent, so that std::optional and std::shared_ptr share
// one wire form. The pointer is only read during the call and ownership stays with the caller. An
// absent value is the single byte 0; a present string "hi" is 1, 'h', 'i', which encoded_size
// counts as 1 + 2 = 3.
template <class T>
struct OptionCodec {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;
  static constexpr std::size_t least_size = 1;  // the selector alone

  static void encode(const T* present, Bytes& out) {
    if (present == nullptr) {
      out.push_back(0);
      return;
    }
    out.push_back(1);
    Codec<T>::encode(*present, out);
  }
  static std::size_t encoded_size(const T* present) {
    return 1 + (present == nullptr ? 0 : size_of_encoding(*present));
  }
  // nullopt for absent, the value for present.
  static DecodeResult<std::optional<T>> decode(ByteView bytes) {
    // Even an absent value has its selector byte, so empty input is an error at index 0 and not an
    // absent value.
    if (bytes.empty())
      return std::unexpected(DecodeError::out_of_bounds_byte(0));
    switch (bytes[0]) {
      case 0:
        return std::optional<T>{};
      case 1: {
        auto value = Codec<T>::decode(bytes.subspan(1));
        if (!value)
          return std::unexpected(std::move(value).error());
        // The selector is already cut off by subspan(1), so the inner codec saw only the payload.
        return std::optional<T>{std::move(*value)};
      }
      // Only 0 and 1 are selectors here; a first byte of 2 is reported as an invalid selector with
      // value 2.
      default:
        return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    }
  }
};

}  // namespace detail

template <Encodable T>
struct Codec<std::optional<T>> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;
  static constexpr std::size_t least_size = detail::OptionCodec<T>::least_size;

  static void encode(const std::optional<T>& value, Bytes& out) {
    // Takes the address of the contained value, so nothing is copied to encode it.
    detail::OptionCodec<T>::encode(value ? &*value : nullptr, out);
  }
  static std::size_t encoded_size(const std::optional<T>& value) {
    return detail::OptionCodec<T>::encoded_size(value ? &*value : nullptr);
  }
  static DecodeResult<std::optional<T>> decode(ByteView bytes) {
    return detail::OptionCodec<T>::decode(bytes);
  }
};

template <Encodable T>
struct Codec<std::shared_ptr<const T>> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;
  static constexpr std::size_t least_size = detail::OptionCodec<T>::least_size;

  static void encode(const std::shared_ptr<const T>& value, Bytes& out) {
    detail::OptionCodec<T>::encode(value.get(), out);
  }
  static std::size_t encoded_size(const std::shared_ptr<const T>& value) {
    return detail::OptionCodec<T>::encoded_size(value.get());
  }
  // A null pointer encodes as absent and comes back as null. A present value gets a new object of
  // its own, so two pointers that shared one object before encoding no longer share it after
  // decoding.
  static DecodeResult<std::shared_ptr<const T>> decode(ByteView bytes) {
    auto value = detail::OptionCodec<T>::decode(bytes);
    if (!value)
      return std::unexpected(std::move(value).error());
    // Two layers are tested: the check above is for a failed decode, this one for a successful
    // decode of an absent value.
    if (!*value)
      return std::shared_ptr<const T>{};
    return std::make_shared<const T>(std::move(**value));
  }
};

// ---- Lists -----------------------------------------------------------------------

template <Encodable T>
requires(!std::same_as<T, std::uint8_t>) struct Codec<std::vector<T>> {
  // A list is variable-size even when its items are fixed, because the item count is not part of
  // the type.
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;

  // Fixed-size items are written back to back. Variable-size items follow a table with one offset
  // each: for "ab" and "c" the table takes 8 bytes, holds 8 and 10, and is followed by "abc", 11
  // bytes in all.
  static void encode(const std::vector<T>& items, Bytes& out) {
    if constexpr (Codec<T>::is_fixed_size) {
      for (const T& item : items)
        Codec<T>::encode(item, out);
    } else {
      // The buffer may already hold earlier output, so offsets are counted from the list's own
      // first byte.
      const std::size_t start = out.size();
      // The table's space must be claimed before any item is appended, which makes the first
      // offset equal to the table's size.
      out.resize(start + items.size() * offset_size);
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Store the offset before encoding the item, while the end of the buffer is still where
        // the item begins. out.data() is fetched again on each pass because appending an item can
        // reallocate the buffer.
        detail::store_u32_le(detail::to_offset(out.size() - start),
                             out.data() + start + i * offset_size);
        Codec<T>::encode(items[i], out);
      }
    }
  }
  static std::size_t encoded_size(const std::vector<T>& items) {
    if constexpr (Codec<T>::is_fixed_size) {
      return items.size() * Codec<T>::fixed_size;
    } else {
      // Same sum as encode produces: for "ab" and "c", 8 bytes of offsets plus 2 plus 1 gives 11.
      std::size_t size = items.size() * offset_size;
      for (const T& item : items)
        size += Codec<T>::encoded_size(item);
      return size;
    }
  }
  static DecodeResult<std::vector<T>> decode(ByteView bytes) {
    if constexpr (Codec<T>::is_fixed_size) {
      return detail::decode_fixed_items<T>(bytes, std::vector<T>{});
    } else {
      // The offsets are checked in place and the items decoded one by one: the
      // sender picks the offset table's size, so nothing is allocated per offset
      // beyond what the bytes after the table can hold.
      const auto count = count_variable_list(bytes);
      if (!count)
        return std::unexpected(count.error());
      std::vector<T> items;
      items.reserve(detail::items_that_fit<T>(bytes.size(), *count));
      for (std::size_t i = 0; i < *count; ++i) {
        // Slicing relies on count_variable_list having accepted the offsets, so it must come after
        // that check.
        auto item = Codec<T>::decode(variable_list_item(bytes, *count, i));
        if (!item)
          return std::unexpected(std::move(item).error());
        items.push_back(std::move(*item));
      }
      return items;
    }
  }
};

}  // namespace qv_ssz
