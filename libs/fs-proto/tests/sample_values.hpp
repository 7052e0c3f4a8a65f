#pragma once
// Values of any message type built from its field tables, in two shapes that
// between them reach every encoding path: bare (empty byte strings, absent options,
// empty lists, zero numbers) and full (long byte strings, present options, lists of
// several items mixing both shapes, numbers that fill their width).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <qv_ssz/ssz.hpp>

namespace quorvelfs_proto_tests {

enum class Shape : std::uint8_t { bare, full };
inline constexpr Shape shapes[] = {Shape::bare, Shape::full};

// Longer than the debug form shows whole.
inline constexpr std::size_t long_bytes = 70;

template <class T>
T sample(Shape shape);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Alts>
struct IsVariant<std::variant<Alts...>> : std::true_type {};

template <class T>
concept Alternative = requires {
  typename T::payload_type;
}
&&requires(T alt) {
  alt.value;
};

}  // namespace detail

template <class T>
T sample(Shape shape) {
  const bool full = shape == Shape::full;
  if constexpr (std::same_as<T, bool>) {
    return full;
  } else if constexpr (std::is_integral_v<T>) {
    // Distinct bytes, so that a field read at the wrong place shows.
    return full ? static_cast<T>(0x8877665544332211ULL) : T{0};
  } else if constexpr (std::same_as<T, qv_ssz::Bytes>) {
    qv_ssz::Bytes bytes(full ? long_bytes : 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    return bytes;
  } else if constexpr (detail::IsOptional<T>::value) {
    return full ? T{sample<typename T::value_type>(Shape::full)} : T{};
  } else if constexpr (detail::IsVector<T>::value) {
    using Item = typename T::value_type;
    return full ? T{sample<Item>(Shape::full), sample<Item>(Shape::bare), sample<Item>(Shape::full)}
                : T{};
  } else if constexpr (detail::IsVariant<T>::value) {
    // The first alternative bare, the last one full; each alternative of the nested
    // unions has its own round trip.
    if (full)
      return sample<std::variant_alternative_t<std::variant_size_v<T> - 1, T>>(Shape::full);
    return sample<std::variant_alternative_t<0, T>>(Shape::bare);
  } else if constexpr (detail::Alternative<T>) {
    return T{sample<typename T::payload_type>(shape)};
  } else {
    static_assert(qv_ssz::Record<T>, "no sample for this kind of value");
    T record{};
    std::apply(
        [&](const auto&... fields) {
          ((record.*(fields.member) =
                sample<std::remove_cvref_t<decltype(record.*(fields.member))>>(shape)),
           ...);
        },
        T::ssz_fields);
    return record;
  }
}

}  // namespace quorvelfs_proto_tests
