#pragma once
// Lists of names handed to the volume: each name followed by a NUL byte.

#include <cstdint>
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

}  // namespace quorvelfs_ffi
