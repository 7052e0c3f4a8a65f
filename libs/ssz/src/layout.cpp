/*
 * Cuts encoded containers and lists into slices that view the input, using four-byte little-endian
 * offsets. A container is walked once to check its fields and offsets, then once backwards to give
 * each variable field its end. For lists, count_variable_list checks the whole offset table first,
 * and variable_list_item relies on that when it reads offsets without checks of its own. The
 * slices hold no bytes themselves, so the input must outlive them.
 */
#include "qv_ssz/layout.hpp"

namespace qv_ssz {

// `slices` needs an entry for each shape and is complete only on success; after an error it may be
// partly filled.
std::expected<void, DecodeError> split_container(ByteView bytes, std::span<const FieldShape> shapes,
                                                 std::span<ByteView> slices) {
  // A variable field's slice first holds only where it starts (an empty view
  // at its offset); its end is the next variable field's start, filled in
  // once all offsets are checked. Nothing is allocated: a list of a thousand
  // records splits a thousand containers.
  std::size_t position = 0;
  std::size_t variable_fields = 0;
  std::size_t first_offset = 0;
  std::size_t previous_offset = 0;

  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const FieldShape& shape = shapes[i];
    if (!shape.is_variable) {
      // `position` never passes the end of `bytes`, as each step is checked before it is added, so
      // this subtraction can't wrap.
      if (bytes.size() - position < shape.fixed_size) {
        return std::unexpected(
            DecodeError::invalid_byte_length(bytes.size(), position + shape.fixed_size));
      }
      slices[i] = bytes.subspan(position, shape.fixed_size);
      position += shape.fixed_size;
      continue;
    }
    if (bytes.size() - position < offset_size) {
      return std::unexpected(
          DecodeError::invalid_length_prefix(bytes.size() - position, offset_size));
    }
    const std::size_t offset = load_u32_le(bytes.subspan(position));
    if (offset > bytes.size())
      return std::unexpected(DecodeError::offset_out_of_bounds(offset));
    // Equal offsets are fine: the earlier field is then empty.
    if (variable_fields > 0 && offset < previous_offset)
      return std::unexpected(DecodeError::offsets_are_decreasing(offset));
    if (variable_fields == 0)
      first_offset = offset;
    ++variable_fields;
    previous_offset = offset;
    slices[i] = bytes.subspan(offset, 0);
    position += offset_size;
  }

  // With no variable field to take up the rest, trailing bytes are an error.
  if (variable_fields == 0) {
    if (bytes.size() != position) {
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), position));
    }
    return {};
  }
  // `position` is now the length of the fixed part, and the first variable field must start right
  // there. For a four-byte fixed field and one offset that is 8: 7 points into the fixed part and
  // 9 leaves a gap.
  if (first_offset < position)
    return std::unexpected(DecodeError::offset_into_fixed_portion(first_offset));
  if (first_offset > position)
    return std::unexpected(DecodeError::offset_skips_variable_bytes(first_offset));

  // From the last field back, each variable field runs to where the next began.
  std::size_t end = bytes.size();
  for (std::size_t i = shapes.size(); i-- > 0;) {
    if (!shapes[i].is_variable)
      continue;
    // The start is recovered from where the empty view points. With offsets 8 and 11 in 15 bytes,
    // the last field gets bytes 11 to 15, then the first gets 8 to 11.
    const std::size_t begin = static_cast<std::size_t>(slices[i].data() - bytes.data());
    slices[i] = bytes.subspan(begin, end - begin);
    end = begin;
  }
  return {};
}

// Items begin right behind the offset table, so the first offset is also the table's size: 12
// means three items. Empty input is a list of no items.
std::expected<std::size_t, DecodeError> count_variable_list(ByteView bytes) {
  if (bytes.empty())
    return 0;
  if (bytes.size() < offset_size) {
    return std::unexpected(DecodeError::invalid_length_prefix(bytes.size(), offset_size));
  }
  const std::size_t table_size = load_u32_le(bytes);
  if (table_size > bytes.size()) {
    return std::unexpected(DecodeError::offset_out_of_bounds(table_size));
  }
  // Refuses a first offset of 0 as well, since a list that isn't empty has at least one table
  // entry.
  if (table_size < offset_size || table_size % offset_size != 0) {
    return std::unexpected(DecodeError::invalid_list_fixed_bytes_len(table_size));
  }
  const std::size_t count = table_size / offset_size;
  std::size_t begin = table_size;
  // Starts at 1 because entry 0 is the table size checked above.
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t end = load_u32_le(bytes.subspan(i * offset_size));
    if (end < table_size)
      return std::unexpected(DecodeError::offset_into_fixed_portion(end));
    if (end > bytes.size())
      return std::unexpected(DecodeError::offset_out_of_bounds(end));
    if (end < begin)
      return std::unexpected(DecodeError::offsets_are_decreasing(end));
    begin = end;
  }
  return count;
}

// Needs a `count` that count_variable_list returned for these same `bytes`, and an `index` below
// it. The last item has no following offset and runs to the end of the input.
ByteView variable_list_item(ByteView bytes, std::size_t count, std::size_t index) {
  const std::size_t begin = load_u32_le(bytes.subspan(index * offset_size));
  const std::size_t end =
      index + 1 < count ? load_u32_le(bytes.subspan((index + 1) * offset_size)) : bytes.size();
  return bytes.subspan(begin, end - begin);
}

std::expected<std::vector<ByteView>, DecodeError> split_variable_list(ByteView bytes) {
  const auto count = count_variable_list(bytes);
  if (!count)
    return std::unexpected(count.error());
  std::vector<ByteView> items;
  items.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i)
    items.push_back(variable_list_item(bytes, *count, i));
  return items;
}

}  // namespace qv_ssz
