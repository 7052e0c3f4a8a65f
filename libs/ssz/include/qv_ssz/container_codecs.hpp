#pragma once
// The codecs of containers: records, which declare their fields once as a table,
// and tuples, both laid out by one ContainerLayout. The layout rules are in
// codec.hpp.
//
// Include <qv_ssz/codec.hpp> rather than this header alone.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec_base.hpp"
#include "qv_ssz/decode_error.hpp"
#include "qv_ssz/layout.hpp"

namespace qv_ssz {

// ---- Containers: records and tuples ----------------------------------------------

// One field of a record: its name (for diagnostics and debug output) and member.
template <class Owner, class Member>
struct Field {
  std::string_view name;
  Member Owner::*member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member};
}

namespace detail {

template <class Tuple>
struct FieldMembers;
template <class... Owners, class... Members>
struct FieldMembers<std::tuple<Field<Owners, Members>...>> {
  using types = std::tuple<Members...>;
};

// Encoding and decoding of a container whose fields have the types Ts..., given
// access to the field values; shared by records and tuples.
template <class... Ts>
struct ContainerLayout {
  static constexpr std::size_t field_count = sizeof...(Ts);
  static constexpr bool is_fixed_size = (Codec<Ts>::is_fixed_size && ...);
  static constexpr std::size_t fixed_part_size = (std::size_t{0} + ... + fixed_part_size_of<Ts>());
  static constexpr std::size_t least_size =
      fixed_part_size +
      (std::size_t{0} + ... + (Codec<Ts>::is_fixed_size ? 0 : least_size_of<Ts>()));
  static constexpr std::array<FieldShape, field_count> shapes{
      FieldShape{!Codec<Ts>::is_fixed_size, fixed_part_size_of<Ts>()}...};

  // Writes the fixed part with placeholder offsets, then each variable field's bytes
  // while patching its offset: one pass over the fields, no scratch buffer. It
  // reserves nothing itself: an exact reservation per container would defeat the
  // buffer's doubling when a list holds thousands of them.
  static void encode(Bytes& out, const Ts&... values) {
    // Unused for a container without variable fields.
    [[maybe_unused]] const std::size_t start = out.size();
    [[maybe_unused]] std::array<std::size_t, field_count> offset_at{};
    [[maybe_unused]] std::size_t index = 0;
    (
        [&](const auto& value) {
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (Codec<T>::is_fixed_size) {
            Codec<T>::encode(value, out);
          } else {
            offset_at[index] = out.size();
            out.resize(out.size() + offset_size);
          }
          ++index;
        }(values),
        ...);
    index = 0;
    (
        [&](const auto& value) {
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (!Codec<T>::is_fixed_size) {
            store_u32_le(to_offset(out.size() - start), out.data() + offset_at[index]);
            Codec<T>::encode(value, out);
          }
          ++index;
        }(values),
        ...);
  }

  static std::size_t encoded_size(const Ts&... values) {
    return fixed_part_size +
           (std::size_t{0} + ... + (Codec<Ts>::is_fixed_size ? 0 : size_of_encoding(values)));
  }

  // Validates the layout, then decodes each field in order into `sink(index, value)`;
  // the first failure ends the decode.
  template <class Sink>
  static std::expected<void, DecodeError> decode(ByteView bytes, Sink&& sink) {
    std::array<ByteView, field_count> slices{};
    if (auto split = split_container(bytes, shapes, slices); !split) {
      return std::unexpected(std::move(split).error());
    }
    return decode_fields(slices, sink, std::index_sequence_for<Ts...>{});
  }

 private:
  template <class Sink, std::size_t... I>
  static std::expected<void, DecodeError> decode_fields(
      const std::array<ByteView, field_count>& slices, Sink& sink, std::index_sequence<I...>) {
    std::optional<DecodeError> failure;
    [[maybe_unused]] const auto decode_one = [&]<std::size_t Index, class T>() {
      auto value = Codec<T>::decode(slices[Index]);
      if (!value) {
        failure = std::move(value).error();
        return false;
      }
      sink.template operator()<Index>(std::move(*value));
      return true;
    };
    static_cast<void>((decode_one.template operator()<I, Ts>() && ...));
    if (failure)
      return std::unexpected(std::move(*failure));
    return {};
  }
};

template <class Tuple>
struct LayoutOf;
template <class... Ts>
struct LayoutOf<std::tuple<Ts...>> {
  using type = ContainerLayout<Ts...>;
};

}  // namespace detail

namespace detail {

template <class T>
constexpr bool fixed_part_first() {
  if constexpr (requires { ssz_fixed_part_first(static_cast<const T*>(nullptr)); }) {
    return ssz_fixed_part_first(static_cast<const T*>(nullptr));
  } else {
    return false;
  }
}

}  // namespace detail

// A record: a type that lists its fields as `static constexpr auto ssz_fields`.
template <class T>
concept Record = requires {
  typename detail::FieldMembers<std::remove_cv_t<decltype(T::ssz_fields)>>::types;
};

// Calls `visit(name, value)` for each field of a record, in wire order.
template <Record T, class Visitor>
void for_each_field(const T& record, Visitor&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields.name, record.*(fields.member)), ...); },
             T::ssz_fields);
}

template <Record T>
struct Codec<T> {
 private:
  using Members = typename detail::FieldMembers<std::remove_cv_t<decltype(T::ssz_fields)>>::types;
  using Layout = typename detail::LayoutOf<Members>::type;

 public:
  static constexpr bool is_fixed_size = Layout::is_fixed_size;
  static constexpr std::size_t fixed_size = is_fixed_size ? Layout::fixed_part_size : 0;
  static constexpr std::size_t least_size = Layout::least_size;
  // Bytes of the record's own fixed part: its first offset when it has variable fields.
  static constexpr std::size_t fixed_part_bytes = Layout::fixed_part_size;

  static void encode(const T& record, Bytes& out) {
    std::apply([&](const auto&... fields) { Layout::encode(out, record.*(fields.member)...); },
               T::ssz_fields);
  }
  static std::size_t encoded_size(const T& record) {
    return std::apply(
        [&](const auto&... fields) { return Layout::encoded_size(record.*(fields.member)...); },
        T::ssz_fields);
  }
  static DecodeResult<T> decode(ByteView bytes) {
    if constexpr (detail::fixed_part_first<T>()) {
      if (bytes.size() < Layout::fixed_part_size) {
        return std::unexpected(
            DecodeError::invalid_byte_length(bytes.size(), Layout::fixed_part_size));
      }
    }
    T record{};
    auto decoded = Layout::decode(bytes, [&]<std::size_t I>(auto&& value) {
      record.*(std::get<I>(T::ssz_fields).member) = std::move(value);
    });
    if (!decoded)
      return std::unexpected(std::move(decoded).error());
    return record;
  }
};

template <Encodable... Ts>
struct Codec<std::tuple<Ts...>> {
 private:
  using Layout = detail::ContainerLayout<Ts...>;

 public:
  static constexpr bool is_fixed_size = Layout::is_fixed_size;
  static constexpr std::size_t fixed_size = is_fixed_size ? Layout::fixed_part_size : 0;
  static constexpr std::size_t least_size = Layout::least_size;
  static constexpr std::size_t fixed_part_bytes = Layout::fixed_part_size;

  static void encode(const std::tuple<Ts...>& values, Bytes& out) {
    std::apply([&](const Ts&... each) { Layout::encode(out, each...); }, values);
  }
  static std::size_t encoded_size(const std::tuple<Ts...>& values) {
    return std::apply([&](const Ts&... each) { return Layout::encoded_size(each...); }, values);
  }
  static DecodeResult<std::tuple<Ts...>> decode(ByteView bytes) {
    std::tuple<Ts...> values{};
    auto decoded = Layout::decode(
        bytes, [&]<std::size_t I>(auto&& value) { std::get<I>(values) = std::move(value); });
    if (!decoded)
      return std::unexpected(std::move(decoded).error());
    return values;
  }
};

}  // namespace qv_ssz
