#pragma once
// The SSZ codec: how each kind of value is laid out, encoded and decoded.
//
// Include <qv_ssz/ssz.hpp> rather than this header alone.
//
// Kinds and their layout (all integers little-endian, unsigned):
//   std::uint8_t/16/32/64    fixed 1/2/4/8 bytes
//   bool                     fixed 1 byte, 0 or 1; any other byte is refused
//   enumeration E            fixed 1 byte, 0 to n-1, where the enum declares
//                            `constexpr std::size_t ssz_enum_count(E) { return n; }`
//                            next to itself (found by argument-dependent lookup)
//   std::array<T, N>         fixed N items of fixed-size T, back to back
//   Bytes, std::string       variable: the raw bytes, no length of their own
//   std::optional<T>         variable: selector 0 (absent; bytes after it ignored)
//                            or 1 followed by T
//   std::shared_ptr<const T> as std::optional<T>, null meaning absent; for records
//                            shared between copies of an event
//   std::vector<T>           variable: fixed-size T back to back, or, for
//                            variable-size T, one offset per item then the items
//   records                  containers, see below
//   std::tuple<Ts...>        a container without a name of its own
//   std::variant<Alts...>    a union, see below
//
// A record declares its fields once, in wire order; encoder and decoder follow:
//
//   struct ErrorResponse {
//     qv_ssz::Bytes message;
//     std::uint32_t code = 0;
//     static constexpr auto ssz_fields = std::tuple{
//         qv_ssz::field("message", &ErrorResponse::message),
//         qv_ssz::field("code", &ErrorResponse::code)};
//   };
//
// A container is fixed-size when all its fields are; otherwise its fixed part holds
// each fixed field in place and a 4-byte offset (counted from the container's first
// byte) for each variable field, and the variable fields' bytes follow in field order.
//
// Decoding walks the fixed part field by field, checking each offset as it is read.
// A family of records whose protocol wants an input shorter than the whole fixed
// part refused as such (invalid_byte_length(input length, fixed-part length)) before
// any offset is looked at declares, next to its records (found by argument-dependent
// lookup):
//   template <class T> constexpr bool ssz_fixed_part_first(const T*) { return true; }
//
// A union is a std::variant whose alternatives each name their selector (0 to 127),
// either as a record with `static constexpr std::uint8_t ssz_selector = n;` or as
// `qv_ssz::Alt<n, Payload>`, which lets several selectors carry the same payload type
// and still stay apart (`qv_ssz::Alt<n>` alone is a variant without payload). An
// alternative may also carry its variant name, `qv_ssz::Alt<7, std::uint64_t, "Pong">`,
// which alternative_name() and the debug form (debug.hpp) show. On the wire: the
// selector byte, then the alternative's encoding.
//
// Every Codec<T> offers:
//   is_fixed_size, fixed_size (bytes when fixed), fixed_part_size (bytes it takes in
//   an enclosing container's fixed part: fixed_size, or 4 for an offset);
//   encode(value, out): appends; cannot fail;
//   encoded_size(value), when not fixed-size: the bytes encode appends, so the
//   entry points below reserve the whole buffer once instead of growing it
//   through every field;
//   least_size, optionally, when not fixed-size: the fewest bytes any value's
//   encoding takes (0 when absent), which bounds how many items a list's bytes
//   can hold before the decoder reserves room for them;
//   decode(bytes): from exactly one value's bytes, or a DecodeError.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// A union's selectors are unique and fit in the selector byte's lower half,
// which the encoding keeps for them.
template <std::size_t N>
constexpr bool union_selectors_are_valid(const std::array<std::uint8_t, N>& selectors) {
  std::array<bool, 256> taken{};
  for (std::uint8_t selector : selectors) {
    if (selector > 127 || taken[selector])
      return false;
    taken[selector] = true;
  }
  return true;
}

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

// ---- Fixed-size numbers ------------------------------------------------------

template <class T>
requires std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>
struct Codec<T> {
  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = sizeof(T);

  static void encode(T value, Bytes& out) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  static DecodeResult<T> decode(ByteView bytes) {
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
  static_assert(count >= 1 && count <= 256, "an SSZ enumeration is one byte");

  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = 1;

  static void encode(E value, Bytes& out) { out.push_back(static_cast<std::uint8_t>(value)); }
  static DecodeResult<E> decode(ByteView bytes) {
    if (bytes.size() != 1)
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), 1));
    if (bytes[0] >= count)
      return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    return static_cast<E>(bytes[0]);
  }
};

template <Encodable T, std::size_t N>
requires(Codec<T>::is_fixed_size) struct Codec<std::array<T, N>> {
  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = N * Codec<T>::fixed_size;

  static void encode(const std::array<T, N>& items, Bytes& out) {
    for (const T& item : items)
      Codec<T>::encode(item, out);
  }
  static DecodeResult<std::array<T, N>> decode(ByteView bytes) {
    if (bytes.size() != fixed_size) {
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), fixed_size));
    }
    return detail::decode_fixed_items<T>(bytes, std::array<T, N>{});
  }
};

// ---- Byte strings ----------------------------------------------------------------

template <class T>
requires std::same_as<T, Bytes> || std::same_as<T, std::string>
struct Codec<T> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;

  static void encode(const T& value, Bytes& out) {
    out.insert(out.end(), value.begin(), value.end());
  }
  static std::size_t encoded_size(const T& value) { return value.size(); }
  static DecodeResult<T> decode(ByteView bytes) { return T(bytes.begin(), bytes.end()); }
};

// ---- Option ----------------------------------------------------------------------

namespace detail {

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
    if (bytes.empty())
      return std::unexpected(DecodeError::out_of_bounds_byte(0));
    switch (bytes[0]) {
      case 0:
        return std::optional<T>{};
      case 1: {
        auto value = Codec<T>::decode(bytes.subspan(1));
        if (!value)
          return std::unexpected(std::move(value).error());
        return std::optional<T>{std::move(*value)};
      }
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
  static DecodeResult<std::shared_ptr<const T>> decode(ByteView bytes) {
    auto value = detail::OptionCodec<T>::decode(bytes);
    if (!value)
      return std::unexpected(std::move(value).error());
    if (!*value)
      return std::shared_ptr<const T>{};
    return std::make_shared<const T>(std::move(**value));
  }
};

// ---- Lists -----------------------------------------------------------------------

template <Encodable T>
requires(!std::same_as<T, std::uint8_t>) struct Codec<std::vector<T>> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;

  static void encode(const std::vector<T>& items, Bytes& out) {
    if constexpr (Codec<T>::is_fixed_size) {
      for (const T& item : items)
        Codec<T>::encode(item, out);
    } else {
      const std::size_t start = out.size();
      out.resize(start + items.size() * offset_size);
      for (std::size_t i = 0; i < items.size(); ++i) {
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
        auto item = Codec<T>::decode(variable_list_item(bytes, *count, i));
        if (!item)
          return std::unexpected(std::move(item).error());
        items.push_back(std::move(*item));
      }
      return items;
    }
  }
};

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

// ---- Unions ----------------------------------------------------------------------

// The payload of a union variant that carries nothing: no bytes on the wire.
struct Unit {
  static constexpr std::tuple<> ssz_fields{};
  friend bool operator==(const Unit&, const Unit&) = default;
};

// A text fixed at compile time, usable as a template argument: the name of a
// union alternative, or of a record built from a template.
template <std::size_t N>
struct FixedName {
  constexpr FixedName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

// A union alternative: selector `Selector` carrying a `Payload`, optionally named.
// Two alternatives with the same payload type and different selectors are different
// types. The name does not travel on the wire.
template <std::uint8_t Selector, class Payload = Unit, FixedName Name = "">
struct Alt {
  static constexpr std::uint8_t ssz_selector = Selector;
  static constexpr std::string_view ssz_name = Name.view();
  using payload_type = Payload;

  Payload value{};

  friend bool operator==(const Alt&, const Alt&) = default;
};

template <std::uint8_t Selector, Encodable Payload, FixedName Name>
struct Codec<Alt<Selector, Payload, Name>> {
  static constexpr bool is_fixed_size = Codec<Payload>::is_fixed_size;
  static constexpr std::size_t fixed_size = Codec<Payload>::fixed_size;
  static constexpr std::size_t least_size = detail::least_size_of<Payload>();

  static void encode(const Alt<Selector, Payload, Name>& alt, Bytes& out) {
    Codec<Payload>::encode(alt.value, out);
  }
  static std::size_t encoded_size(const Alt<Selector, Payload, Name>& alt) {
    return detail::size_of_encoding(alt.value);
  }
  static DecodeResult<Alt<Selector, Payload, Name>> decode(ByteView bytes) {
    auto value = Codec<Payload>::decode(bytes);
    if (!value)
      return std::unexpected(std::move(value).error());
    return Alt<Selector, Payload, Name>{std::move(*value)};
  }
};

template <class T>
concept UnionAlternative = Encodable<T> && requires {
  { T::ssz_selector } -> std::convertible_to<std::uint8_t>;
};

// The selector of the alternative a union value holds.
template <UnionAlternative... Alts>
std::uint8_t selector_of(const std::variant<Alts...>& value) {
  return std::visit([](const auto& alt) -> std::uint8_t { return alt.ssz_selector; }, value);
}

// An alternative that carries its variant name.
template <class T>
concept NamedAlternative = UnionAlternative<T> && requires {
  { T::ssz_name } -> std::convertible_to<std::string_view>;
} && !T::ssz_name.empty();

// The variant name of the alternative a union value holds.
template <NamedAlternative... Alts>
std::string_view alternative_name(const std::variant<Alts...>& value) {
  return std::visit([](const auto& alt) { return alt.ssz_name; }, value);
}

template <UnionAlternative... Alts>
struct Codec<std::variant<Alts...>> {
  using Union = std::variant<Alts...>;

 private:
  static constexpr std::size_t no_variant = std::numeric_limits<std::size_t>::max();

  static constexpr std::array<std::uint8_t, sizeof...(Alts)> selectors{Alts::ssz_selector...};

  static_assert(detail::union_selectors_are_valid(selectors),
                "union selectors must be unique and at most 127");

  // Alternative index by selector byte.
  static constexpr std::array<std::size_t, 256> index_by_selector = [] {
    std::array<std::size_t, 256> table{};
    table.fill(no_variant);
    for (std::size_t index = 0; index < selectors.size(); ++index)
      table[selectors[index]] = index;
    return table;
  }();

  template <class A>
  static DecodeResult<Union> decode_as(ByteView body) {
    auto value = Codec<A>::decode(body);
    if (!value)
      return std::unexpected(std::move(value).error());
    return Union{std::in_place_type<A>, std::move(*value)};
  }
  static constexpr std::array<DecodeResult<Union> (*)(ByteView), sizeof...(Alts)> decoders{
      &decode_as<Alts>...};

 public:
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;
  static constexpr std::size_t least_size = 1 + std::min({detail::least_size_of<Alts>()...});

  static void encode(const Union& value, Bytes& out) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          out.push_back(A::ssz_selector);
          Codec<A>::encode(alt, out);
        },
        value);
  }
  static std::size_t encoded_size(const Union& value) {
    return 1 + std::visit([](const auto& alt) { return detail::size_of_encoding(alt); }, value);
  }
  static DecodeResult<Union> decode(ByteView bytes) {
    if (bytes.empty())
      return std::unexpected(DecodeError::out_of_bounds_byte(0));
    const std::size_t index = index_by_selector[bytes[0]];
    if (index == no_variant)
      return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    return decoders[index](bytes.subspan(1));
  }
};

// ---- Entry points ----------------------------------------------------------------

template <Encodable T>
inline constexpr bool is_fixed_size = Codec<T>::is_fixed_size;

// The bytes the encoding of `value` takes.
template <Encodable T>
std::size_t encoded_size(const T& value) {
  return detail::size_of_encoding(value);
}

// Appends the encoding of `value` to `out`, growing it at most once (and by
// at least half again, so that appending many values stays linear).
template <Encodable T>
void encode_to(const T& value, Bytes& out) {
  const std::size_t needed = out.size() + encoded_size(value);
  if (needed > out.capacity())
    out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
  Codec<T>::encode(value, out);
}

// The encoding of `value` in a new buffer of exactly its size.
template <Encodable T>
Bytes encode(const T& value) {
  Bytes out;
  out.reserve(encoded_size(value));
  Codec<T>::encode(value, out);
  return out;
}

// Decodes one `T` from `bytes`, which must hold exactly its encoding.
template <Encodable T>
DecodeResult<T> decode(ByteView bytes) {
  return Codec<T>::decode(bytes);
}

}  // namespace qv_ssz
