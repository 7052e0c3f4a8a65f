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
//
// The codecs live by kind: fixed_codecs.hpp (numbers, booleans, enumerations,
// arrays), variable_codecs.hpp (byte strings, options, lists), container_codecs.hpp
// (records, tuples), union_codecs.hpp (variants, Alt, Unit), all specialising the
// Codec template of codec_base.hpp; this header gathers them and adds the entry
// points.

#include <algorithm>
#include <cstddef>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec_base.hpp"        // IWYU pragma: export
#include "qv_ssz/container_codecs.hpp"  // IWYU pragma: export
#include "qv_ssz/decode_error.hpp"      // IWYU pragma: export
#include "qv_ssz/fixed_codecs.hpp"      // IWYU pragma: export
#include "qv_ssz/layout.hpp"            // IWYU pragma: export
#include "qv_ssz/union_codecs.hpp"      // IWYU pragma: export
#include "qv_ssz/variable_codecs.hpp"   // IWYU pragma: export

namespace qv_ssz {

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
