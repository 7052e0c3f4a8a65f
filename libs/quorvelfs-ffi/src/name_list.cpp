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
  if (needed > capacity)
    return kQfTooSmall;
  for (const std::string& name : names) {
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    buffer += name.size() + 1;
  }
  return kQfSuccess;
}

}  // namespace quorvelfs_ffi
