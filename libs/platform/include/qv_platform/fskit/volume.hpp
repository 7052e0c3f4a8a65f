#pragma once
// A mounted volume (FSVolume) and the groups of operations it may adopt.
// Each group is an interface of its own, as FSKit's protocols are: a volume
// derives from `Volume` and from the groups it serves, and the host asks
// for a group with dynamic_cast and serves only the requests of the groups
// it finds.
//
// Every operation that takes a `Reply` answers it exactly once (reply.hpp),
// from the calling thread or later from another one.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/file_name.hpp"
#include "qv_platform/fskit/identifiers.hpp"
#include "qv_platform/fskit/item.hpp"
#include "qv_platform/fskit/item_attributes.hpp"
#include "qv_platform/fskit/packers.hpp"
#include "qv_platform/fskit/reply.hpp"
#include "qv_platform/fskit/statistics.hpp"

namespace qv_platform::fskit {

class Volume {
 public:
  Volume(VolumeIdentifier id, FileName name) : id_(id), name_(std::move(name)) {}
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  virtual ~Volume() = default;

  [[nodiscard]] const VolumeIdentifier& volume_id() const noexcept { return id_; }
  [[nodiscard]] const FileName& volume_name() const noexcept { return name_; }

 private:
  VolumeIdentifier id_;
  FileName name_;
};

// The flags of a synchronize request (FSSyncFlags).
enum class SyncFlags : std::uint8_t { wait, no_wait, dwait };

// What a lookup answers: the item published for the name, and the name as
// the volume spells it. A volume that read the item's attributes on the way
// gives them too, so the kernel's answer needs no second read.
struct LookupResult {
  std::shared_ptr<Item> item;
  FileName name;
  std::optional<ItemAttributes> attributes;
};

// FSVolumeOperations: the lifecycle, statistics and item attributes every
// volume serves.
class VolumeOperations {
 public:
  virtual ~VolumeOperations() = default;

  [[nodiscard]] virtual VolumeCapabilities supported_volume_capabilities() = 0;
  [[nodiscard]] virtual StatFsResult volume_statistics() = 0;

  // Answers the root item.
  virtual void activate(const TaskOptions& options, Reply<std::shared_ptr<Item>> reply) = 0;
  virtual void deactivate(const TaskOptions& options, Reply<void> reply) = 0;
  virtual void mount(const TaskOptions& options, Reply<void> reply) = 0;
  virtual void unmount(Reply<void> reply) = 0;
  virtual void synchronize(SyncFlags flags, Reply<void> reply) = 0;

  virtual void get_attributes(const GetAttributesRequest& request,
                              const std::shared_ptr<Item>& item, Reply<ItemAttributes> reply) = 0;
  // Answers the item's attributes after the change.
  virtual void set_attributes(const SetAttributesRequest& request,
                              const std::shared_ptr<Item>& item, Reply<ItemAttributes> reply) = 0;
  // The kernel forgot the item: the volume may let it go.
  virtual void reclaim_item(const std::shared_ptr<Item>& item, Reply<void> reply) = 0;

  // The item of `name` in `directory`; ENOENT when there is none.
  virtual void lookup_item(const FileName& name, const std::shared_ptr<Item>& directory,
                           Reply<LookupResult> reply) = 0;
  // A new item of `type` named `name` in `directory`, with the attributes
  // the request marks valid; EEXIST when the name is taken, whatever it
  // names.
  virtual void create_item(const FileName& name, ItemType type,
                           const std::shared_ptr<Item>& directory,
                           const SetAttributesRequest& attributes, Reply<LookupResult> reply) = 0;
  virtual void create_symbolic_link(const FileName& name, const std::shared_ptr<Item>& directory,
                                    const SetAttributesRequest& attributes,
                                    const FileName& contents, Reply<LookupResult> reply) = 0;
  // A hard link to `item`; answers the new name.
  virtual void create_link(const std::shared_ptr<Item>& item, const FileName& name,
                           const std::shared_ptr<Item>& directory, Reply<FileName> reply) = 0;
  virtual void remove_item(const std::shared_ptr<Item>& item, const FileName& name,
                           const std::shared_ptr<Item>& directory, Reply<void> reply) = 0;
  // Moves `item` from `name` in `source` to `new_name` in `destination`,
  // replacing `over` (null when nothing is there); answers the new name.
  virtual void rename_item(const std::shared_ptr<Item>& item, const std::shared_ptr<Item>& source,
                           const FileName& name, const FileName& new_name,
                           const std::shared_ptr<Item>& destination,
                           const std::shared_ptr<Item>& over, Reply<FileName> reply) = 0;
  // The target of a symbolic link, its bytes unchanged.
  virtual void read_symbolic_link(const std::shared_ptr<Item>& item, Reply<FileName> reply) = 0;
  // Packs the directory's entries from the position `cookie` names until
  // the packer is full, with attributes when `attributes` is given. Answers
  // the directory's verifier.
  virtual void enumerate_directory(const std::shared_ptr<Item>& directory, std::uint64_t cookie,
                                   std::uint64_t verifier, const GetAttributesRequest* attributes,
                                   DirectoryEntryPacker& packer, Reply<std::uint64_t> reply) = 0;
};

// The access an open asks for, or the access a close leaves open.
struct OpenModes {
  bool read = false;
  bool write = false;
};

// FSVolumeOpenCloseOperations: each open of a file is matched by one close.
class VolumeOpenCloseOperations {
 public:
  virtual ~VolumeOpenCloseOperations() = default;
  virtual void open_item(const std::shared_ptr<Item>& item, OpenModes modes, Reply<void> reply) = 0;
  virtual void close_item(const std::shared_ptr<Item>& item, OpenModes kept, Reply<void> reply) = 0;
};

// FSVolumeReadWriteOperations: a file's bytes.
class VolumeReadWriteOperations {
 public:
  virtual ~VolumeReadWriteOperations() = default;
  // Fills `buffer` from its start; answers how many bytes were read.
  virtual void read_from_file(const std::shared_ptr<Item>& item, std::uint64_t offset,
                              std::span<std::uint8_t> buffer, Reply<std::size_t> reply) = 0;
  // Answers how many bytes were written.
  virtual void write_contents(std::span<const std::uint8_t> contents,
                              const std::shared_ptr<Item>& item, std::uint64_t offset,
                              Reply<std::size_t> reply) = 0;
};

// FSVolumePathConfOperations: the limits pathconf reports.
class VolumePathConfOperations {
 public:
  virtual ~VolumePathConfOperations() = default;
  [[nodiscard]] virtual PathConfiguration path_configuration() const = 0;
};

// FSVolumeItemDeactivation: when the kernel tells the volume that it stopped
// using an item.
class VolumeItemDeactivation {
 public:
  virtual ~VolumeItemDeactivation() = default;
  [[nodiscard]] virtual ItemDeactivationOptions item_deactivation_policy() const = 0;
  virtual void deactivate_item(const std::shared_ptr<Item>& item, Reply<void> reply) = 0;
};

}  // namespace qv_platform::fskit
