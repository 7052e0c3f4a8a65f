#pragma once
// The offset rules shared by every container and every list of variable-size
// items, as plain functions: the record, tuple and list codecs call these, so the
// checks exist once. Usable directly for a hand-laid body.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/decode_error.hpp"

namespace qv_ssz {

// How one field of a container occupies the fixed part.
struct FieldShape {
  bool is_variable = false;    // stored as a 4-byte offset, its bytes in the variable part
  std::size_t fixed_size = 0;  // bytes in place when not variable
};

// Splits `bytes`, which must hold exactly one container with fields shaped as
// `shapes`, into one slice per field (written to `slices`, same length as `shapes`).
// Walking the fixed part in field order: a fixed field past the end is
// invalid_byte_length (input length, bytes needed); an offset with fewer than 4
// bytes left is invalid_length_prefix (bytes left, 4); an offset beyond the end is
// offset_out_of_bounds; one below the previous offset is offsets_are_decreasing.
// Then the first offset must equal the fixed-part length (smaller:
// offset_into_fixed_portion, larger: offset_skips_variable_bytes); a container
// without variable fields must be exactly its fixed length (invalid_byte_length).
// The last variable field runs to the end of the input.
std::expected<void, DecodeError> split_container(ByteView bytes, std::span<const FieldShape> shapes,
                                                 std::span<ByteView> slices);

// Splits the bytes of a list of variable-size items into one slice per item.
// Empty bytes are the empty list. Otherwise the first offset (fewer than 4 bytes:
// invalid_length_prefix) must lie within the bytes (offset_out_of_bounds) and be a
// non-zero multiple of 4 (invalid_list_fixed_bytes_len); it gives the item count.
// Each further offset must not point into the offset table
// (offset_into_fixed_portion), beyond the end (offset_out_of_bounds) or below its
// predecessor (offsets_are_decreasing).
std::expected<std::vector<ByteView>, DecodeError> split_variable_list(ByteView bytes);

// The checks of split_variable_list without its vector of slices: the number of
// items in `bytes`, every offset checked, or the error split_variable_list gives.
// A decoder walks the items with variable_list_item and allocates nothing for
// the offset table, whose size the sender picks.
std::expected<std::size_t, DecodeError> count_variable_list(ByteView bytes);

// Item `index` of a list that count_variable_list found to hold `count` items.
ByteView variable_list_item(ByteView bytes, std::size_t count, std::size_t index);

// Reads a little-endian u32 from the first 4 bytes of `bytes` (at least 4 long).
inline std::uint32_t load_u32_le(ByteView bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace qv_ssz
