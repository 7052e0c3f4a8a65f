#pragma once
// Every byte string inside an SSZ value, for code that treats them all
// alike, such as a log that must not show a secret any of them carries:
//
//   qv_ssz::for_each_byte_string(request, [](auto& bytes) { redact(bytes); });
//
// It reaches the fields of records, the items of tuples and lists, the
// alternative a union holds and a present optional value, and hands each
// byte string (Bytes or std::string) to `visit`, which may change it.
// Numbers, booleans and enumerations are passed over, and so are shared
// values (they are immutable) and wide unions.
//
// With `Expand` the value is filled out first wherever it could hold more
// byte strings: an empty list gets one item, an absent optional a value, and
// a union takes its alternative number `alternative` (its last one when it
// has fewer). A test can so put a byte string into every field a value has:
//
//   qv_ssz::for_each_byte_string(request, put_secret, qv_ssz::Expand{.alternative = 1});

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_ssz/codec.hpp"

namespace qv_ssz {

struct Expand {
  std::size_t alternative = 0;
};

namespace detail::byte_strings {

// The shapes a value can have, told by what it offers.
template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
};
template <class T>
concept Union = requires {
  std::variant_size<T>::value;
};
template <class T>
concept Optional = requires(T& value) {
  value.has_value();
  value.emplace();
};
template <class T>
concept List = requires(T& value) {
  value.begin();
  value.emplace_back();
};

// `variant` set to its alternative number `index`, default-made.
template <class Variant, std::size_t... I>
void choose(Variant& variant, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? (void)variant.template emplace<I>() : void()), ...);
}

template <class T, class Visit>
void walk(T& value, Visit& visit, const Expand* expand) {
  if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, std::string>) {
    visit(value);
  } else if constexpr (TupleLike<T>) {
    std::apply([&](auto&... items) { (walk(items, visit, expand), ...); }, value);
  } else if constexpr (Union<T>) {
    if (expand) {
      constexpr std::size_t count = std::variant_size_v<T>;
      choose(value, std::min(expand->alternative, count - 1), std::make_index_sequence<count>());
    }
    std::visit(
        [&](auto& alternative) {
          // An Alt carries its payload; a named record is its own payload.
          if constexpr (requires {
                          typename std::remove_cvref_t<decltype(alternative)>::payload_type;
                        })
            walk(alternative.value, visit, expand);
          else
            walk(alternative, visit, expand);
        },
        value);
  } else if constexpr (Optional<T>) {
    if (expand && !value)
      value.emplace();
    if (value)
      walk(*value, visit, expand);
  } else if constexpr (List<T>) {
    if (expand && value.empty())
      value.emplace_back();
    for (auto& item : value)
      walk(item, visit, expand);
  } else if constexpr (Record<T>) {
    std::apply([&](const auto&... fields) { (walk(value.*(fields.member), visit, expand), ...); },
               T::ssz_fields);
  }
}

}  // namespace detail::byte_strings

template <class T, class Visit>
void for_each_byte_string(T& value, Visit&& visit) {
  detail::byte_strings::walk(value, visit, nullptr);
}

template <class T, class Visit>
void for_each_byte_string(T& value, Visit&& visit, Expand expand) {
  detail::byte_strings::walk(value, visit, &expand);
}

}  // namespace qv_ssz
