#pragma once
// A union of many alternatives, for messages whose unions are too wide for
// std::variant.
//
// A std::variant instantiates its copy, comparison and visitation over every
// alternative in each translation unit that touches it; with a hundred alternatives
// that costs minutes and gigabytes of compiler memory per unit. A wide union keeps
// its alternative on the heap behind a type-erased pointer and finds what to do with
// it (copy, compare, encode, decode, show) in a table with one row per alternative.
// The rows are built by `wide_rows` (wide_union_rows.hpp) in a few source files, each
// covering one slice of the alternatives, so no unit instantiates more than its slice.
//
// Declaring one:
//
//   using MessageAlternatives =
//       qv_ssz::WideAlternatives<qv_ssz::Alt<0, Open, "Open">, qv_ssz::Alt<1, Close, "Close">>;
//   struct MessageFamily {
//     using alternatives = MessageAlternatives;
//     // The row of the alternative at `index` in the list, gathered from the slices
//     // (WideSlices) that wide_rows built; defined in a source file.
//     static const qv_ssz::WideRow& row(std::size_t index);
//   };
//   using Message = qv_ssz::WideUnion<MessageFamily>;
//
//   Message message = qv_ssz::Alt<1, Close, "Close">{...};
//   if (const auto* close = message.get_if<qv_ssz::Alt<1, Close, "Close">>()) ...
//
// Alternatives are named qv_ssz::Alt types with unique selectors. On the wire a wide
// union is a union like any other (codec.hpp): the selector byte, then the
// alternative's encoding. Its debug form is the alternative's (debug.hpp).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qv_ssz/codec.hpp"

namespace qv_ssz {

namespace detail {
// How byte strings show in the debug form; defined in debug.hpp.
enum class BytesForm : std::uint8_t;
}  // namespace detail

// An alternative's value on the heap, its type known only to the row that made it.
using ErasedValue = std::unique_ptr<void, void (*)(void*)>;

// What a wide union does with one alternative. The value pointers point to that
// alternative's type; encode and decode cover the body after the selector byte.
struct WideRow {
  std::uint8_t selector = 0;
  std::string_view name;
  ErasedValue (*copy)(const void* value) = nullptr;
  bool (*equal)(const void* left, const void* right) = nullptr;
  void (*encode)(const void* value, Bytes& out) = nullptr;
  std::size_t (*encoded_size)(const void* value) = nullptr;
  DecodeResult<ErasedValue> (*decode)(ByteView body) = nullptr;
  void (*write_debug)(std::ostream& out, const void* value, detail::BytesForm form) = nullptr;
};

// The alternatives of a wide union, in the order of its rows.
template <NamedAlternative... Alts>
struct WideAlternatives {
  static constexpr std::size_t count = sizeof...(Alts);
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
  static constexpr std::array<std::uint8_t, count> selectors{Alts::ssz_selector...};

  template <std::size_t Index>
  using at = std::tuple_element_t<Index, std::tuple<Alts...>>;

  // Position of `A` in the list, or npos.
  template <class A>
  static constexpr std::size_t index_of() {
    constexpr std::array<bool, count> matches{std::is_same_v<A, Alts>...};
    for (std::size_t index = 0; index < count; ++index) {
      if (matches[index])
        return index;
    }
    return npos;
  }
  template <class A>
  static constexpr bool contains = index_of<A>() != npos;

  // Position of the alternative with `selector`, or npos.
  static constexpr std::size_t index_of_selector(std::uint8_t selector) {
    return index_by_selector[selector];
  }

 private:
  static constexpr std::array<std::size_t, 256> index_by_selector = [] {
    std::array<std::size_t, 256> table{};
    table.fill(npos);
    for (std::size_t index = 0; index < count; ++index)
      table[selectors[index]] = index;
    return table;
  }();

  static_assert(detail::union_selectors_are_valid(selectors),
                "union selectors must be unique and at most 127");
};

// The alternatives of a wide union cut into slices of `SliceSize` rows (the last
// may be shorter), each to be built in a source file of its own.
template <class Alternatives, std::size_t SliceSize>
struct WideSlices {
  static_assert(SliceSize > 0);
  using alternatives = Alternatives;
  static constexpr std::size_t size = SliceSize;
  static constexpr std::size_t count = (Alternatives::count + SliceSize - 1) / SliceSize;

  template <std::size_t Slice>
  static constexpr std::size_t first = Slice* SliceSize;
  template <std::size_t Slice>
  static constexpr std::size_t length = std::min(SliceSize, Alternatives::count - first<Slice>);
  template <std::size_t Slice>
  using Rows = std::array<WideRow, length<Slice>>;
};

template <class Family>
class WideUnion {
 public:
  using alternatives = typename Family::alternatives;

  // Holds `alternative`; implicit, as a std::variant converts from its alternatives.
  template <class A>
  requires(alternatives::template contains<A>) WideUnion(A alternative)
      : row_(&Family::row(alternatives::template index_of<A>())),
        value_(new A(std::move(alternative)), [](void* value) { delete static_cast<A*>(value); }) {}

  // A moved-from union holds no value: it may only be assigned to or destroyed.
  WideUnion(const WideUnion& other) : row_(other.row_), value_(row_->copy(other.value_.get())) {}
  WideUnion(WideUnion&&) noexcept = default;
  WideUnion& operator=(const WideUnion& other) {
    if (this != &other)
      *this = WideUnion(other);
    return *this;
  }
  WideUnion& operator=(WideUnion&&) noexcept = default;
  ~WideUnion() = default;

  std::uint8_t selector() const { return row_->selector; }
  // The variant name of the alternative held.
  std::string_view name() const { return row_->name; }

  template <class A>
  requires(alternatives::template contains<A>) bool holds() const {
    return row_->selector == A::ssz_selector;
  }
  // The alternative held when it is `A`, else null.
  template <class A>
  requires(alternatives::template contains<A>) const A* get_if() const {
    return holds<A>() ? static_cast<const A*>(value_.get()) : nullptr;
  }
  template <class A>
  requires(alternatives::template contains<A>) A* get_if() {
    return holds<A>() ? static_cast<A*>(value_.get()) : nullptr;
  }

  friend bool operator==(const WideUnion& left, const WideUnion& right) {
    return left.row_ == right.row_ && left.row_->equal(left.value_.get(), right.value_.get());
  }

  // Appends the selector byte and the alternative's encoding.
  void encode_to(Bytes& out) const {
    out.push_back(row_->selector);
    row_->encode(value_.get(), out);
  }

  // The bytes encode_to appends.
  std::size_t encoded_size() const { return 1 + row_->encoded_size(value_.get()); }

  // Decodes from exactly one union's bytes: an empty input is out of bounds at
  // index 0; a selector naming no alternative is invalid.
  static DecodeResult<WideUnion> decode(ByteView bytes) {
    if (bytes.empty())
      return std::unexpected(DecodeError::out_of_bounds_byte(0));
    const std::size_t index = alternatives::index_of_selector(bytes[0]);
    if (index == alternatives::npos)
      return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    const WideRow& row = Family::row(index);
    auto value = row.decode(bytes.subspan(1));
    if (!value)
      return std::unexpected(std::move(value).error());
    return WideUnion(row, std::move(*value));
  }

  void write_debug(std::ostream& out, detail::BytesForm form) const {
    row_->write_debug(out, value_.get(), form);
  }

 private:
  WideUnion(const WideRow& row, ErasedValue value) : row_(&row), value_(std::move(value)) {}

  const WideRow* row_;
  ErasedValue value_;
};

template <class Family>
struct Codec<WideUnion<Family>> {
  static constexpr bool is_fixed_size = false;
  static constexpr std::size_t fixed_size = 0;
  static constexpr std::size_t least_size = 1;  // the selector alone

  static void encode(const WideUnion<Family>& value, Bytes& out) { value.encode_to(out); }
  static std::size_t encoded_size(const WideUnion<Family>& value) { return value.encoded_size(); }
  static DecodeResult<WideUnion<Family>> decode(ByteView bytes) {
    return WideUnion<Family>::decode(bytes);
  }
};

}  // namespace qv_ssz
