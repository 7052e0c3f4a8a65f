#pragma once
// Building the rows of a wide union (wide_union.hpp). Include this only in the source
// files that build rows: each one instantiates the codec, comparison and debug form
// of the alternatives in its slice.
//
//   using MessageSlices = qv_ssz::WideSlices<MessageAlternatives, 30>;
//   // message_rows_0.cpp
//   constinit const MessageSlices::Rows<0> message_rows_0 =
//       qv_ssz::wide_slice_rows<MessageSlices, 0>();

#include <array>
#include <cstddef>
#include <ostream>
#include <utility>

#include "qv_ssz/debug.hpp"
#include "qv_ssz/wide_union.hpp"

namespace qv_ssz {

namespace detail {

template <class A>
void delete_erased(void* value) {
  delete static_cast<A*>(value);
}

template <class A>
struct WideRowOf {
  static const A& as(const void* value) { return *static_cast<const A*>(value); }

  static ErasedValue copy(const void* value) {
    return ErasedValue(new A(as(value)), &delete_erased<A>);
  }
  static bool equal(const void* left, const void* right) { return as(left) == as(right); }
  static void encode(const void* value, Bytes& out) { Codec<A>::encode(as(value), out); }
  static std::size_t encoded_size(const void* value) { return size_of_encoding(as(value)); }
  static DecodeResult<ErasedValue> decode(ByteView body) {
    auto value = Codec<A>::decode(body);
    if (!value)
      return std::unexpected(std::move(value).error());
    return ErasedValue(new A(std::move(*value)), &delete_erased<A>);
  }
  static void write_debug(std::ostream& out, const void* value, BytesForm form) {
    write_alternative(out, as(value), form);
  }

  static constexpr WideRow row{A::ssz_selector, A::ssz_name,   &copy,   &equal,
                               &encode,         &encoded_size, &decode, &write_debug};
};

}  // namespace detail

// The rows of alternatives First to First + Count - 1 of `Alternatives`, in order.
template <class Alternatives, std::size_t First, std::size_t Count>
constexpr std::array<WideRow, Count> wide_rows() {
  static_assert(First + Count <= Alternatives::count, "the slice ends past the last alternative");
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<WideRow, Count>{
        detail::WideRowOf<typename Alternatives::template at<First + I>>::row...};
  }
  (std::make_index_sequence<Count>{});
}

// The rows of slice `Slice` of `Slices` (a WideSlices).
template <class Slices, std::size_t Slice>
constexpr typename Slices::template Rows<Slice> wide_slice_rows() {
  return wide_rows<typename Slices::alternatives, Slices::template first<Slice>,
                   Slices::template length<Slice>>();
}

}  // namespace qv_ssz
