#pragma once
// Where each name of a directory sits in the listings the kernel reads of
// it. The kernel keeps one listing of a directory for all its opens, fills
// it from whichever open reads at its end, and finds a reader's place in it
// by the offset of the last entry the reader took; telldir hands that offset
// to programs and seekdir brings it back. A listing made later, with names
// come and gone, must therefore put every name at the offset it had in the
// listings before: offsets come from a hash of the name, and a listing runs
// in offset order. A reader then goes on after the last name it took, in
// whatever listing the kernel holds, and every name that was there the
// whole time comes to it exactly once.
//
//   place_names({"b", "a"})   // [{index 1, offset A}, {index 0, offset B}], A < B

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv_platform::fskit {

// "." and ".." come first, at these offsets; offset 0 is the start.
inline constexpr std::uint64_t kDotOffset = 1;
inline constexpr std::uint64_t kDotDotOffset = 2;

// A 64-bit hash of a name's bytes.
using NameHash = std::uint64_t (*)(std::string_view name);

// The hash listings use: the same name gives the same hash for the life of
// the process.
[[nodiscard]] std::uint64_t listing_name_hash(std::string_view name);

struct PlacedName {
  std::size_t index = 0;     // of the name in the list given
  std::uint64_t offset = 0;  // the offset that resumes after it
  friend bool operator==(const PlacedName&, const PlacedName&) = default;
};

// `names` in listing order, each with its offset: strictly rising, above
// kDotDotOffset and below 2^62, so that they stay positive file offsets.
// A name's offset depends on its hash alone, except that names whose hashes
// fall on one place take that place and the ones after it, in the byte
// order of the names (as does a name given twice).
[[nodiscard]] std::vector<PlacedName> place_names(std::span<const std::string_view> names,
                                                  NameHash hash = listing_name_hash);

}  // namespace qv_platform::fskit
