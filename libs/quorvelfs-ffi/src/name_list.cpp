/*
 * Flattens lists into a caller's buffer in two passes, the first summing the exact size and the
 * second copying, so the copy loops need no bounds checks.
 */
#include "name_list.hpp"

#include <cstring>

#include "quorvelfs_ffi/result_codes.hpp"

namespace quorvelfs_ffi {

std::int32_t pack_names(const std::vector<std::string>& names, std::uint8_t* buffer,
                        std::uint64_t capacity, std::uint64_t* used_length) {
  std::uint64_t needed = 0;
  for (const std::string& name : names)
    needed += name.size() + 1;
  *used_length = needed;
  // A capacity equal to the need passes: "a" and "bc" take 2 + 3 = 5 bytes.
  if (needed > capacity)
    return kQfTooSmall;
  for (const std::string& name : names) {
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    buffer += name.size() + 1;
  }
  return kQfSuccess;
}

std::int32_t pack_entries(const std::vector<ListedEntry>& entries, std::uint8_t* buffer,
                          std::uint64_t capacity, std::uint64_t* used_length) {
  std::uint64_t needed = 0;
  // Must equal what the copy loop below advances by, 12 bytes for "ab".
  for (const ListedEntry& entry : entries)
    needed += packed_entry_size(entry.name.size());
  *used_length = needed;
  if (needed > capacity)
    return kQfTooSmall;
  for (const ListedEntry& entry : entries) {
    std::memcpy(buffer, entry.name.data(), entry.name.size());
    buffer += entry.name.size();
    *buffer++ = 0;
    *buffer++ = entry.kind;
    std::uint64_t id = entry.id;
    // Taking the low byte first fixes the order whatever the host's endianness: 0x0102 gives 2, 1,
    // then six zeros.
    for (int byte = 0; byte < 8; ++byte, id >>= 8)
      *buffer++ = static_cast<std::uint8_t>(id & 0xFF);
  }
  return kQfSuccess;
}

}  // namespace quorvelfs_ffi
