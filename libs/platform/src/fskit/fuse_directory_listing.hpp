#pragma once
// One directory as the volume listed it, kept to answer the kernel's reads
// of it in batches: entries in offset order (directory_offsets.hpp), each
// offset resuming after its entry. A listing never changes once built, so
// the opens of a directory share it. It holds its names in one buffer and
// a small record per entry, since a directory of 100,000 names is listed
// whole; each name is followed by a NUL there, so that a batch hands the
// kernel's packing the name where it lies instead of a copy of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/fskit/directory_offsets.hpp"
#include "qv_platform/fskit/item_attributes.hpp"
#include "qv_platform/fskit/packers.hpp"

namespace qv_platform::fskit {

class DirectoryListing {
 public:
  struct Entry {
    std::uint64_t offset = 0;
    std::uint64_t item_id = 0;
    std::uint32_t name_start = 0;  // in the listing's name buffer
    std::uint16_t name_size = 0;
    std::uint8_t type = 0;  // an ItemType
  };

  // Takes what a volume packs while it lists a directory from its start.
  class Builder final : public DirectoryEntryPacker {
   public:
    // Takes every entry; a name too long for any directory (more than
    // 65,535 bytes) is left out, and the listing stops taking names once
    // its buffer would pass 4 GiB.
    bool pack_entry(std::string_view name, ItemType type, std::uint64_t item_id,
                    std::uint64_t cookie, const ItemAttributes* attributes) override;
    void expect(std::size_t entries, std::size_t name_bytes) override;

    // The listing of what was packed, placed in offset order; the volume's
    // own cookies are not used; `offsets` places the names. `listed_at` is
    // the change stamp of the directory when the listing began.
    [[nodiscard]] std::shared_ptr<const DirectoryListing> build(std::uint64_t listed_at,
                                                                DirectoryOffsets& offsets) &&;

   private:
    std::string names_;
    std::vector<Entry> entries_;
  };

  // The entries after the one whose offset `offset` is (all of them from
  // offset 0), in order.
  [[nodiscard]] std::span<const Entry> after(std::uint64_t offset) const;
  [[nodiscard]] std::string_view name_of(const Entry& entry) const;
  // The same name, ended by a NUL.
  [[nodiscard]] const char* c_name_of(const Entry& entry) const;
  [[nodiscard]] static ItemType type_of(const Entry& entry) {
    return static_cast<ItemType>(entry.type);
  }
  // The change stamp of the directory when it was listed.
  [[nodiscard]] std::uint64_t listed_at() const noexcept { return listed_at_; }
  // The memory the listing holds.
  [[nodiscard]] std::size_t bytes() const noexcept;

 private:
  DirectoryListing(std::string names, std::vector<Entry> entries, std::uint64_t listed_at)
      : names_(std::move(names)), entries_(std::move(entries)), listed_at_(listed_at) {}

  std::string names_;
  std::vector<Entry> entries_;
  std::uint64_t listed_at_;
};

}  // namespace qv_platform::fskit
