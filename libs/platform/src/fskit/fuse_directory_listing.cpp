/*
 * Turns the entries a volume packs into an immutable listing sorted by offset. While packing,
 * names are appended to one buffer and entries refer to them by position, which stays right when
 * the buffer grows or moves. Building then gives each entry its offset and moves buffer and
 * entries into the listing, where a binary search finds the place to resume.
 */
#include "fuse_directory_listing.hpp"

#include <algorithm>
#include <limits>

namespace qv_platform::fskit {

bool DirectoryListing::Builder::pack_entry(std::string_view bytes, ItemType type,
                                           std::uint64_t item_id, std::uint64_t,
                                           const ItemAttributes*) {
  // Returning true skips this one name and lets the listing go on; the false below ends it, since
  // a later start position might not fit in 32 bits.
  if (bytes.size() > std::numeric_limits<std::uint16_t>::max())
    return true;
  if (names_.size() + bytes.size() + 1 > std::numeric_limits<std::uint32_t>::max())
    return false;
  entries_.push_back(Entry{.offset = 0,
                           .item_id = item_id,
                           .name_start = static_cast<std::uint32_t>(names_.size()),
                           .name_size = static_cast<std::uint16_t>(bytes.size()),
                           .type = static_cast<std::uint8_t>(type)});
  // With "a" and "bc" packed, the buffer holds five bytes, and the names start at 0 and 2. The NUL
  // isn't counted in name_size.
  names_.append(bytes);
  names_.push_back('\0');
  return true;
}

void DirectoryListing::Builder::expect(std::size_t entries, std::size_t name_bytes) {
  // Each name is followed by a NUL.
  names_.reserve(names_.size() + name_bytes + entries);
  entries_.reserve(entries_.size() + entries);
}

std::shared_ptr<const DirectoryListing> DirectoryListing::Builder::build(
    std::uint64_t listed_at, DirectoryOffsets& offsets) && {
  // The views made here point into names_, so the buffer must stay unaltered until the names are
  // placed.
  const auto name_of = [&](const Entry& entry) {
    return std::string_view(names_).substr(entry.name_start, entry.name_size);
  };
  // What was packed goes with this call, not with the builder.
  const std::vector<Entry> packed = std::move(entries_);
  std::vector<Entry> ordered;
  ordered.reserve(packed.size());
  std::vector<Entry> named;
  std::vector<std::string_view> names;
  named.reserve(packed.size());
  names.reserve(packed.size());
  for (const Entry& entry : packed) {
    const std::string_view name = name_of(entry);
    if (name == "." || name == "..") {
      ordered.push_back(entry);
      ordered.back().offset = name == "." ? kDotOffset : kDotDotOffset;
    } else {
      named.push_back(entry);
      names.push_back(name);
    }
  }
  std::ranges::sort(ordered, {}, &Entry::offset);
  // place() returns the names by rising offset, all above that of "..", so appending them after
  // the sorted dot entries keeps the whole list in order. Its index counts within `names`, which
  // runs parallel to `named`.
  for (const PlacedName& placed : offsets.place(names)) {
    ordered.push_back(named[placed.index]);
    ordered.back().offset = placed.offset;
  }
  // Whatever was expected and not packed goes (a copy of every name, but
  // only when the directory shrank while it was listed).
  names_.shrink_to_fit();
  return std::shared_ptr<const DirectoryListing>(
      new DirectoryListing(std::move(names_), std::move(ordered), listed_at));
}

std::span<const DirectoryListing::Entry> DirectoryListing::after(std::uint64_t offset) const {
  // Looks for the first greater offset, not for an equal one, so reading resumes properly even if
  // no entry has exactly this offset. The span is valid only while the listing lives.
  const auto first = std::ranges::upper_bound(entries_, offset, {}, &Entry::offset);
  return std::span(first, entries_.end());
}

std::string_view DirectoryListing::name_of(const Entry& entry) const {
  return std::string_view(names_).substr(entry.name_start, entry.name_size);
}

const char* DirectoryListing::c_name_of(const Entry& entry) const {
  return names_.data() + entry.name_start;
}

std::size_t DirectoryListing::bytes() const noexcept {
  // Counts capacity instead of size, so that reserved but unused room weighs on the budget too.
  return sizeof(*this) + names_.capacity() + entries_.capacity() * sizeof(Entry);
}

}  // namespace qv_platform::fskit
