#pragma once
// FSVolumeXattrOperations: the extended attributes of a volume's items. A
// volume that adopts the group derives from it beside `Volume`; the host
// serves attribute requests only for volumes that do.
//
// Names and values are raw bytes. There is no removal of its own: FSKit
// removes through a set whose policy says so, with no value.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_platform/fskit/file_name.hpp"
#include "qv_platform/fskit/item.hpp"
#include "qv_platform/fskit/reply.hpp"

namespace qv_platform::fskit {

// What a set asks of a name that exists or does not (FSSetXattrPolicy).
enum class SetXattrPolicy : std::uint8_t {
  always_set,    // create or replace
  must_create,   // only when the name is absent
  must_replace,  // only when the name exists
  remove,        // remove the name
};

class VolumeXattrOperations {
 public:
  virtual ~VolumeXattrOperations() = default;

  // The whole value of `name`; ENODATA when the item has no such attribute.
  virtual void get_xattr(const FileName& name, const std::shared_ptr<Item>& item,
                         Reply<std::string> reply) = 0;
  // Sets `name` to `value`; no value is a set without data. A removal
  // (policy `remove`) has no value and answers ENODATA for a missing name.
  virtual void set_xattr(const FileName& name, std::optional<std::span<const std::uint8_t>> value,
                         const std::shared_ptr<Item>& item, SetXattrPolicy policy,
                         Reply<void> reply) = 0;
  // Every name the item has, in the volume's order.
  virtual void list_xattrs(const std::shared_ptr<Item>& item,
                           Reply<std::vector<FileName>> reply) = 0;
};

}  // namespace qv_platform::fskit
