#include "qv_platform/fskit/directory_offsets.hpp"

#include <algorithm>
#include <functional>

namespace qv_platform::fskit {
namespace {

// Each hash names a place of 256 offsets, so that names whose hashes meet
// take the offsets after it without pushing a name of another place from
// its own.
constexpr unsigned kPlaceBits = 8;

// The first offset of the place of `hash`: its top 53 bits, one up so that
// no place starts at or below the offsets of "." and "..", which leaves
// room below 2^62 for the names that meet at the last place.
std::uint64_t place_of(std::uint64_t hash) {
  return ((hash >> 11) + 1) << kPlaceBits;
}

}  // namespace

std::uint64_t listing_name_hash(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

std::vector<PlacedName> place_names(std::span<const std::string_view> names, NameHash hash) {
  std::vector<PlacedName> placed;
  placed.reserve(names.size());
  for (std::size_t index = 0; index < names.size(); ++index)
    placed.push_back({index, place_of(hash(names[index]))});
  std::ranges::sort(placed, [&](const PlacedName& left, const PlacedName& right) {
    if (left.offset != right.offset)
      return left.offset < right.offset;
    return names[left.index] < names[right.index];
  });
  std::uint64_t previous = kDotDotOffset;
  for (PlacedName& name : placed) {
    name.offset = std::max(name.offset, previous + 1);
    previous = name.offset;
  }
  return placed;
}

}  // namespace qv_platform::fskit
