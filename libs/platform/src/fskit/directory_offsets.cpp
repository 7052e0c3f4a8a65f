#include "qv_platform/fskit/directory_offsets.hpp"

#include <algorithm>
#include <unordered_set>

namespace qv_platform::fskit {
namespace {

// Each hash names a place of 256 offsets and, by its low bits, the offset in
// it the name prefers: names whose places meet keep apart by those bits,
// and only names whose hashes meet in all 61 bits used contend for one.
constexpr unsigned kPlaceBits = 8;
constexpr std::uint64_t kPlaceSize = std::uint64_t{1} << kPlaceBits;

// The first offset of the place of `hash`: its top 53 bits, one up so that
// no place starts at or below the offsets of "." and "..", which leaves
// room below 2^62 for the names that meet at the last place.
std::uint64_t place_of(std::uint64_t hash) {
  return ((hash >> 11) + 1) << kPlaceBits;
}

std::uint64_t preferred_offset(std::uint64_t hash) {
  return place_of(hash) + (hash & (kPlaceSize - 1));
}

}  // namespace

NameHash keyed_name_hash(SipHashKey key) {
  return [key](std::string_view name) { return sip_hash_2_4(key, name); };
}

std::vector<PlacedName> DirectoryOffsets::place(std::span<const std::string_view> names) {
  std::vector<PlacedName> placed;
  placed.reserve(names.size());
  for (std::size_t index = 0; index < names.size(); ++index)
    placed.push_back({index, preferred_offset(hash_(names[index]))});
  std::ranges::sort(placed, [&](const PlacedName& left, const PlacedName& right) {
    if (left.offset != right.offset)
      return left.offset < right.offset;
    return names[left.index] < names[right.index];
  });

  const std::lock_guard lock(mutex_);
  // Names that meet are rare, so each place with one is settled on its own:
  // the names remembered keep their offsets, the others take the one they
  // prefer or the next free one of the place, and every name of the place
  // is remembered from then on.
  const auto settle = [&](std::span<PlacedName> group) {
    const std::uint64_t place = group.front().offset & ~(kPlaceSize - 1);
    std::unordered_set<std::uint64_t> taken;
    std::vector<PlacedName*> newcomers;
    for (PlacedName& name : group) {
      const auto found = remembered_.find(std::string(names[name.index]));
      if (found != remembered_.end() && !taken.contains(found->second)) {
        name.offset = found->second;
        taken.insert(name.offset);
      } else {
        newcomers.push_back(&name);
      }
    }
    for (PlacedName* name : newcomers) {
      std::uint64_t offset = name->offset;
      for (std::uint64_t step = 0; step < kPlaceSize && taken.contains(offset); ++step)
        offset = place + ((offset + 1 - place) % kPlaceSize);
      name->offset = offset;
      taken.insert(offset);
    }
    for (const PlacedName& name : group)
      remembered_.try_emplace(std::string(names[name.index]), name.offset);
  };
  bool any_met = false;
  for (std::size_t first = 0; first < placed.size();) {
    std::size_t end = first + 1;
    const std::uint64_t place = placed[first].offset & ~(kPlaceSize - 1);
    while (end < placed.size() && (placed[end].offset & ~(kPlaceSize - 1)) == place)
      ++end;
    const std::span group(placed.begin() + static_cast<std::ptrdiff_t>(first),
                          placed.begin() + static_cast<std::ptrdiff_t>(end));
    const bool met =
        std::ranges::adjacent_find(group, {}, &PlacedName::offset) != group.end() ||
        (!remembered_.empty() && std::ranges::any_of(group, [&](const PlacedName& name) {
          return remembered_.contains(std::string(names[name.index]));
        }));
    if (met) {
      settle(group);
      any_met = true;
    }
    first = end;
  }
  // A remembered name that has gone frees its offset for whoever comes.
  if (!remembered_.empty()) {
    const std::unordered_set<std::string_view> present(names.begin(), names.end());
    std::erase_if(remembered_, [&](const auto& entry) { return !present.contains(entry.first); });
  }
  if (any_met)
    std::ranges::sort(placed, {}, &PlacedName::offset);
  // More than a place holds cannot meet but by design of the hash; then the
  // offsets at least stay strictly rising.
  std::uint64_t previous = kDotDotOffset;
  for (PlacedName& name : placed) {
    name.offset = std::max(name.offset, previous + 1);
    previous = name.offset;
  }
  return placed;
}

}  // namespace qv_platform::fskit
