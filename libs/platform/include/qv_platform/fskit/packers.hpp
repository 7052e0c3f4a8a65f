#pragma once
// The packers through which a volume hands the kernel a directory's entries
// (FSDirectoryEntryPacker) and a file's device extents (FSExtentPacker).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv_platform/fskit/item_attributes.hpp"

namespace qv_platform::fskit {

class DirectoryEntryPacker {
 public:
  virtual ~DirectoryEntryPacker() = default;
  // Adds one entry; false when the kernel's buffer is full and the entry was
  // not taken. `cookie` resumes the listing after this entry. `name` is
  // only lent for the call: a listing hands over names where they lie.
  virtual bool pack_entry(std::string_view name, ItemType type, std::uint64_t item_id,
                          std::uint64_t cookie, const ItemAttributes* attributes) = 0;
  // Up to `entries` entries with `name_bytes` bytes of names in all are
  // about to be packed: a packer that keeps them takes its room at once,
  // instead of copying what it took each time it grows.
  virtual void expect(std::size_t /*entries*/, std::size_t /*name_bytes*/) {}
};

enum class ExtentType : std::uint8_t { data, zero_fill };

struct Extent {
  ExtentType type = ExtentType::data;
  std::uint64_t logical_offset = 0;
  std::uint64_t physical_offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

class ExtentPacker {
 public:
  virtual ~ExtentPacker() = default;
  // Adds one extent; false when no more fit.
  virtual bool pack_extent(const Extent& extent) = 0;
};

}  // namespace qv_platform::fskit
