#pragma once
// Lists of names handed to the volume: each name followed by a NUL byte,
// and in a listing of entries also the entry's kind and id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvelfs_ffi {

// Writes every name into the buffer and its length through `used_length`,
// or, when they do not all fit, writes nothing to the buffer, the length
// they need through `used_length`, and answers 34 so that the caller can
// retry with a buffer large enough: a list cut short would leave entries
// unseen (a recursive removal would then fail on a directory it thinks
// empty).
[[nodiscard]] std::int32_t pack_names(const std::vector<std::string>& names, std::uint8_t* buffer,
                                      std::uint64_t capacity, std::uint64_t* used_length);

// One entry of a directory: its name, the kind byte of its attribute record
// and the id qf_resolve_id gives its path, 0 where that takes a call of its
// own.
struct ListedEntry {
  std::string name;
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  // The host's inode number where the lower layer's listing gave the
  // entry; it is not packed.
  std::optional<std::uint64_t> lower_inode = std::nullopt;
};

// The bytes one entry takes: its name, a NUL, the kind byte and the id.
[[nodiscard]] constexpr std::uint64_t packed_entry_size(std::uint64_t name_size) {
  return name_size + 1 + 1 + 8;
}

// As pack_names, each name followed by its NUL, its kind byte and its id as
// eight bytes, little-endian.
[[nodiscard]] std::int32_t pack_entries(const std::vector<ListedEntry>& entries,
                                        std::uint8_t* buffer, std::uint64_t capacity,
                                        std::uint64_t* used_length);

}  // namespace quorvelfs_ffi
