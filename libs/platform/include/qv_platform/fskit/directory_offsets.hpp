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
// The hash is keyed, with a key drawn for each mount, so nobody can pick
// names that meet. Names that meet all the same (by chance, about once in
// 2^53 pairs) share a place of 256 offsets, and no rule over the names
// alone can say which of them takes which offset so that a name made or
// removed later never moves another: whichever rule, a newcomer may want
// the offset a name holds. So the offsets given to names that met are
// remembered, for the directory, as long as those names are in it; a name
// that meets them takes a free offset of the place, and none moves.
//
//   DirectoryOffsets offsets(keyed_name_hash(key));
//   offsets.place({"b", "a"})   // [{index 1, offset A}, {index 0, offset B}], A < B

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_platform/fskit/sip_hash.hpp"

namespace qv_platform::fskit {

// "." and ".." come first, at these offsets; offset 0 is the start.
inline constexpr std::uint64_t kDotOffset = 1;
inline constexpr std::uint64_t kDotDotOffset = 2;

// A 64-bit hash of a name's bytes.
using NameHash = std::function<std::uint64_t(std::string_view name)>;

// The hash listings use: SipHash-2-4 of the name under `key`.
[[nodiscard]] NameHash keyed_name_hash(SipHashKey key);

struct PlacedName {
  std::size_t index = 0;     // of the name in the list given
  std::uint64_t offset = 0;  // the offset that resumes after it
  friend bool operator==(const PlacedName&, const PlacedName&) = default;
};

// The offsets of the names of one directory, across its listings.
class DirectoryOffsets {
 public:
  explicit DirectoryOffsets(NameHash hash) : hash_(std::move(hash)) {}

  // `names`, every name the directory holds, in listing order, each with its
  // offset: strictly rising, above kDotDotOffset and below 2^62, so that
  // they stay positive file offsets. A name alone at its place takes the
  // place's first offset; a name that met another keeps the offset it was
  // given then (a name given twice gets one for each).
  [[nodiscard]] std::vector<PlacedName> place(std::span<const std::string_view> names);

 private:
  const NameHash hash_;
  std::mutex mutex_;
  // Names that met another at their place, with the offsets they took.
  std::unordered_map<std::string, std::uint64_t> remembered_;
};

}  // namespace qv_platform::fskit
