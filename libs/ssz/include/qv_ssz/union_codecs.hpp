#pragma once
// The codecs of unions: std::variant over alternatives that name their selector,
// the Alt wrapper that gives a payload a selector and a name, and the Unit payload
// of an alternative that carries nothing. The layout rules are in codec.hpp.
//
// Include <qv_ssz/codec.hpp> rather than this header alone.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec_base.hpp"
#include "qv_ssz/container_codecs.hpp"
#include "qv_ssz/decode_error.hpp"

namespace qv_ssz {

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

}  // namespace detail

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

}  // namespace qv_ssz
