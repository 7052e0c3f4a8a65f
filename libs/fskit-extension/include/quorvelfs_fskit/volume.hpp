#pragma once
// The volume of one loaded resource (QuorvelFsVolume). It owns the engine
// made at load and destroys it when the last reference goes, and serves
// FSKit's volume operations through the engine's C interface.
//
// Its state is split as FSKit's queues split it: the item cache, the open
// handles and the control responses each sit behind a mutex of their own,
// and the process cache behind the registry's. No mutex of these is held
// across a C call. Each request is served on the thread the host handed it to, which
// the host dedicates to that request.
//
// The root and the default branch's directory show one tree, each object
// under two identities, one per path. The kernel keeps nothing of what the
// branch directory shows, so a change through the root shows there at once;
// a change through the branch directory withdraws what the kernel keeps of
// the same objects through the root before it is answered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvelfs_fskit/attributes.hpp"
#include "quorvelfs_fskit/control_access.hpp"
#include "quorvelfs_fskit/control_attributes.hpp"
#include "quorvelfs_fskit/control_requests.hpp"
#include "quorvelfs_fskit/debug_files.hpp"
#include "quorvelfs_fskit/guarded.hpp"
#include "quorvelfs_fskit/identity.hpp"
#include "quorvelfs_fskit/item.hpp"
#include "quorvelfs_fskit/item_identities.hpp"
#include "quorvelfs_fskit/kernel_cache_link.hpp"
#include "quorvelfs_fskit/listing_rooms.hpp"
#include "quorvelfs_fskit/services.hpp"
#include "quorvelfs_fskit/whole_path_names.hpp"
#include "qv_platform/fskit/direct_io.hpp"
#include "qv_platform/fskit/resource.hpp"
#include "qv_platform/fskit/volume.hpp"
#include "qv_platform/fskit/xattr_operations.hpp"

namespace quorvelfs_fskit {

// Names of this many bytes or more are refused before any engine call.
inline constexpr std::size_t kNameTooLong = 256;

// One entry of a directory as the engine lists it: its name, its type and
// the engine's id of its path, 0 where the name is to be looked up alone.
// The name lies in the buffer the engine filled (ListedEntries).
struct ListedEntry {
  std::string_view name;
  qv_platform::fskit::ItemType type = qv_platform::fskit::ItemType::file;
  std::uint64_t node_id = 0;
};

// The entries of a directory, in the engine's order, and the buffer their
// names lie in.
struct ListedEntries {
  std::unique_ptr<std::uint8_t[]> packed;
  std::vector<ListedEntry> entries;
};

class QuorvelFsVolume : public qv_platform::fskit::Volume,
                        public qv_platform::fskit::VolumeOperations,
                        public qv_platform::fskit::VolumePathConfOperations,
                        public qv_platform::fskit::VolumeOpenCloseOperations,
                        public qv_platform::fskit::VolumeReadWriteOperations,
                        public qv_platform::fskit::VolumeXattrOperations,
                        public qv_platform::fskit::VolumeItemDeactivation,
                        public qv_platform::fskit::VolumeDirectIo,
                        public qv_platform::fskit::VolumeKernelCaches,
                        public qv_platform::fskit::VolumeUncachedItems {
 public:
  // Takes over the engine `core_handle`; the volume's identifier is a new
  // random UUID and its name "QuorvelFS".
  QuorvelFsVolume(std::shared_ptr<qv_platform::fskit::Resource> resource, std::uint64_t core_handle,
                  ExtensionServices services);
  ~QuorvelFsVolume() override;

  [[nodiscard]] std::uint64_t core_handle() const noexcept { return core_handle_; }
  [[nodiscard]] const std::shared_ptr<qv_platform::fskit::Resource>& resource() const noexcept {
    return resource_;
  }
  // The resource when it is a block device, else null.
  [[nodiscard]] const std::shared_ptr<qv_platform::fskit::BlockDeviceResource>&
  block_device_resource() const noexcept {
    return block_device_resource_;
  }
  [[nodiscard]] const std::shared_ptr<QuorvelFsItem>& root() const noexcept { return root_; }
  // The cached item of `id`, or null.
  [[nodiscard]] std::shared_ptr<QuorvelFsItem> cached_item(std::uint64_t id) const;
  [[nodiscard]] std::vector<std::uint64_t> cached_item_ids() const;
  [[nodiscard]] ProcessRegistry& processes() noexcept { return processes_; }

  // VolumeOperations
  [[nodiscard]] qv_platform::fskit::VolumeCapabilities supported_volume_capabilities() override;
  [[nodiscard]] qv_platform::fskit::StatFsResult volume_statistics() override;
  void activate(
      const qv_platform::fskit::TaskOptions& options,
      qv_platform::fskit::Reply<std::shared_ptr<qv_platform::fskit::Item>> reply) override;
  void deactivate(const qv_platform::fskit::TaskOptions& options,
                  qv_platform::fskit::Reply<void> reply) override;
  void mount(const qv_platform::fskit::TaskOptions& options,
             qv_platform::fskit::Reply<void> reply) override;
  void unmount(qv_platform::fskit::Reply<void> reply) override;
  void synchronize(qv_platform::fskit::SyncFlags flags,
                   qv_platform::fskit::Reply<void> reply) override;
  void get_attributes(const qv_platform::fskit::GetAttributesRequest& request,
                      const std::shared_ptr<qv_platform::fskit::Item>& item,
                      qv_platform::fskit::Reply<qv_platform::fskit::ItemAttributes> reply) override;
  void set_attributes(const qv_platform::fskit::SetAttributesRequest& request,
                      const std::shared_ptr<qv_platform::fskit::Item>& item,
                      qv_platform::fskit::Reply<qv_platform::fskit::ItemAttributes> reply) override;
  void reclaim_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                    qv_platform::fskit::Reply<void> reply) override;
  void lookup_item(const qv_platform::fskit::FileName& name,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   qv_platform::fskit::Reply<qv_platform::fskit::LookupResult> reply) override;
  void create_item(const qv_platform::fskit::FileName& name, qv_platform::fskit::ItemType type,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   const qv_platform::fskit::SetAttributesRequest& attributes,
                   qv_platform::fskit::Reply<qv_platform::fskit::LookupResult> reply) override;
  void create_symbolic_link(
      const qv_platform::fskit::FileName& name,
      const std::shared_ptr<qv_platform::fskit::Item>& directory,
      const qv_platform::fskit::SetAttributesRequest& attributes,
      const qv_platform::fskit::FileName& contents,
      qv_platform::fskit::Reply<qv_platform::fskit::LookupResult> reply) override;
  void create_link(const std::shared_ptr<qv_platform::fskit::Item>& item,
                   const qv_platform::fskit::FileName& name,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   qv_platform::fskit::Reply<qv_platform::fskit::FileName> reply) override;
  void remove_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                   const qv_platform::fskit::FileName& name,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   qv_platform::fskit::Reply<void> reply) override;
  void rename_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                   const std::shared_ptr<qv_platform::fskit::Item>& source,
                   const qv_platform::fskit::FileName& name,
                   const qv_platform::fskit::FileName& new_name,
                   const std::shared_ptr<qv_platform::fskit::Item>& destination,
                   const std::shared_ptr<qv_platform::fskit::Item>& over,
                   qv_platform::fskit::Reply<qv_platform::fskit::FileName> reply) override;
  void read_symbolic_link(const std::shared_ptr<qv_platform::fskit::Item>& item,
                          qv_platform::fskit::Reply<qv_platform::fskit::FileName> reply) override;
  void enumerate_directory(const std::shared_ptr<qv_platform::fskit::Item>& directory,
                           std::uint64_t cookie, std::uint64_t verifier,
                           const qv_platform::fskit::GetAttributesRequest* attributes,
                           qv_platform::fskit::DirectoryEntryPacker& packer,
                           qv_platform::fskit::Reply<std::uint64_t> reply) override;

  // VolumeOpenCloseOperations
  void open_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                 qv_platform::fskit::OpenModes modes,
                 qv_platform::fskit::Reply<void> reply) override;
  void close_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                  qv_platform::fskit::OpenModes kept,
                  qv_platform::fskit::Reply<void> reply) override;

  // VolumeReadWriteOperations
  void read_from_file(const std::shared_ptr<qv_platform::fskit::Item>& item, std::uint64_t offset,
                      std::span<std::uint8_t> buffer,
                      qv_platform::fskit::Reply<std::size_t> reply) override;
  void write_contents(std::span<const std::uint8_t> contents,
                      const std::shared_ptr<qv_platform::fskit::Item>& item, std::uint64_t offset,
                      qv_platform::fskit::Reply<std::size_t> reply) override;

  // How many engine handles the item's opens hold.
  [[nodiscard]] std::size_t open_handle_count(std::uint64_t item_id) const;

  // VolumeXattrOperations: ordinary names reach the engine's attributes of
  // the item; the control names are served by the control attributes.
  void get_xattr(const qv_platform::fskit::FileName& name,
                 const std::shared_ptr<qv_platform::fskit::Item>& item,
                 qv_platform::fskit::Reply<std::string> reply) override;
  void set_xattr(const qv_platform::fskit::FileName& name, AttributeValue value,
                 const std::shared_ptr<qv_platform::fskit::Item>& item,
                 qv_platform::fskit::SetXattrPolicy policy,
                 qv_platform::fskit::Reply<void> reply) override;
  void list_xattrs(
      const std::shared_ptr<qv_platform::fskit::Item>& item,
      qv_platform::fskit::Reply<std::vector<qv_platform::fskit::FileName>> reply) override;

  // VolumePathConfOperations
  [[nodiscard]] qv_platform::fskit::PathConfiguration path_configuration() const override;

  // VolumeItemDeactivation
  [[nodiscard]] qv_platform::fskit::ItemDeactivationOptions item_deactivation_policy()
      const override;
  void deactivate_item(const std::shared_ptr<qv_platform::fskit::Item>& item,
                       qv_platform::fskit::Reply<void> reply) override;

  // VolumeDirectIo: the control file, whose bytes are each caller's own.
  [[nodiscard]] bool needs_direct_io(const qv_platform::fskit::Item& item) const override;

  // The kernel's caches, told whenever a control request changes what a
  // path shows.
  void use_kernel_caches(std::shared_ptr<qv_platform::fskit::KernelCaches> caches) override {
    kernel_caches_.set(std::move(caches));
  }

  // VolumeUncachedItems: what the default branch's directory shows.
  [[nodiscard]] bool kernel_keeps_nothing_of(const qv_platform::fskit::Item& item) const override;

 protected:
  [[nodiscard]] const ExtensionServices& services() const noexcept { return services_; }

 private:
  using ItemCache = std::unordered_map<std::uint64_t, std::shared_ptr<QuorvelFsItem>>;
  // An engine file handle an open made: the registered pid that opened it
  // and the access it was opened with, which it keeps for its life.
  struct OpenHandle {
    std::uint32_t pid = 0;
    bool readable = false;
    bool writable = false;

    [[nodiscard]] bool allows(bool write) const { return write ? writable : readable; }
  };
  // The open engine handles of each item, oldest first.
  struct HandleState {
    std::unordered_map<std::uint64_t, OpenHandle> handles;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> opens_by_item;
  };
  // A handle a read or write uses; a transient one was opened for that one
  // call and is closed after it.
  struct HandleUse {
    std::uint64_t handle = 0;
    std::uint32_t pid = 0;
    bool transient = false;
  };

  // The cached item of `id`, or a new one named `name` put into the cache.
  [[nodiscard]] std::shared_ptr<QuorvelFsItem> get_or_create(
      std::uint64_t id, const qv_platform::fskit::FileName& name);
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::LookupResult> lookup(
      const qv_platform::fskit::FileName& name, const std::shared_ptr<QuorvelFsItem>& directory);
  // The engine's node of `directory` when it is a directory of the root's
  // own tree, whose item id is that node's: a request on a name in it then
  // reaches the engine by that node, where its path would cost a step per
  // level of its depth. Nothing for every other item.
  [[nodiscard]] std::optional<std::uint64_t> root_tree_node(const QuorvelFsItem& directory) const;
  // The engine's attributes of `item` read by the name it goes by in a
  // directory of the root's tree, by that directory's node; nothing where
  // it goes by no such name, the engine takes the request by path only,
  // or the name now shows another object: its path then settles what it
  // reads.
  [[nodiscard]] std::optional<qv_platform::fskit::ItemAttributes> attributes_by_node(
      const QuorvelFsItem& item);
  // Publishes the object `id`, found or made as `name` in `directory`,
  // with `attributes`.
  [[nodiscard]] std::shared_ptr<QuorvelFsItem> publish_as(
      std::uint64_t id, const qv_platform::fskit::FileName& name,
      const std::shared_ptr<QuorvelFsItem>& directory,
      qv_platform::fskit::ItemAttributes attributes);
  // Publishes the node just made at `path`, `name` in `directory`, with the
  // request's attributes over the item's own.
  // `read` are the new item's attributes as the engine has them, when its
  // making read them; else the request's stand in until they are asked for.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::LookupResult> publish_created(
      const qv_platform::fskit::FileName& name, const std::string& path,
      const std::shared_ptr<QuorvelFsItem>& directory, qv_platform::fskit::ItemType type,
      const qv_platform::fskit::SetAttributesRequest& request,
      std::optional<qv_platform::fskit::ItemAttributes> read = std::nullopt);
  // The same for the object `id` just made.
  [[nodiscard]] qv_platform::fskit::LookupResult publish_made(
      std::uint64_t id, const qv_platform::fskit::FileName& name,
      const std::shared_ptr<QuorvelFsItem>& directory, qv_platform::fskit::ItemType type,
      const qv_platform::fskit::SetAttributesRequest& request,
      std::optional<qv_platform::fskit::ItemAttributes> read = std::nullopt);
  // Makes the directory `name` in `directory`, the root tree's directory
  // of the engine's node `directory_node`, by that node, and publishes it;
  // nothing where the engine takes the request by path only.
  [[nodiscard]] std::optional<qv_platform::fskit::FsResult<qv_platform::fskit::LookupResult>>
  make_directory_in(std::uint64_t directory_node, const qv_platform::fskit::FileName& name,
                    const std::shared_ptr<QuorvelFsItem>& directory,
                    const qv_platform::fskit::SetAttributesRequest& request);
  // Makes the item; a regular file's attributes are read through its new
  // open, which saves walking its path again.
  [[nodiscard]] qv_platform::fskit::FsResult<std::optional<qv_platform::fskit::ItemAttributes>>
  make_node(const std::string& path_text, qv_platform::fskit::ItemType type,
            const qv_platform::fskit::SetAttributesRequest& request);
  // Drops a removed or replaced item from the cache. Its handles stay until
  // its last close or its reclaim, so an open file stays readable.
  void forget_cached_item(const QuorvelFsItem& item);
  // `path_bytes` no longer names `item`, nor does its other path in the
  // root tree: a file goes by both, as one item.
  void drop_both_paths(QuorvelFsItem& item, std::string_view path_bytes);
  // `path_bytes` no longer names `item`; the cache drops it with its last
  // name, and its record then takes the change.
  void release_name(QuorvelFsItem& item, std::string_view path_bytes);
  // The item lost its last name: the cache lets it go, and its record
  // takes the change.
  void forget_detached(QuorvelFsItem& item);
  // The directory `twin`, the other path's item of one removed or replaced
  // through this path, is gone too: its names go, and so do the listings
  // kept of it.
  void release_gone_twin(QuorvelFsItem& twin);
  // release_name for `name` in `directory`, a directory of the root's tree,
  // without its path where the item goes by that name.
  void release_name_in(QuorvelFsItem& item, std::string_view name,
                       const std::shared_ptr<QuorvelFsItem>& directory);
  // Removes `removed`, a directory of the root's tree named `name` in
  // `directory`, another, by their nodes; nothing where either is no such
  // directory or the engine takes the request by path only.
  [[nodiscard]] std::optional<qv_platform::fskit::FsResult<void>> remove_directory_in(
      QuorvelFsItem& removed, const qv_platform::fskit::FileName& name,
      const std::shared_ptr<QuorvelFsItem>& directory);
  // A directory about to lose its name, by removal or by a rename over it:
  // the engine then keeps nothing of it, and what the kernel asks of it
  // through a descriptor it still holds is answered from its record, so
  // the record takes the directory's latest attributes first.
  void keep_directory_record(QuorvelFsItem& item);
  // Moves the names kept as whole paths below `from` to below `to`, and
  // below the other paths of both in the root tree.
  void rewrite_paths_below(std::string_view from, std::string_view to);
  // Makes `name` in `directory` the name `item` goes by
  // (QuorvelFsItem::set_path); one kept as a whole path is noted where a
  // rename of a directory above it finds it.
  void name_item(const std::shared_ptr<QuorvelFsItem>& item,
                 const std::shared_ptr<QuorvelFsItem>& directory, std::string_view name);
  // The identity the object of `item` has through the root, when the
  // default branch's directory shows it under another (a directory);
  // nothing for any other item.
  [[nodiscard]] std::optional<std::uint64_t> identity_through_root(const QuorvelFsItem& item) const;
  // The identity the directory `directory`, shown through the root, has in
  // the default branch's directory, when the kernel was given one.
  [[nodiscard]] std::optional<std::uint64_t> identity_through_branch(
      const QuorvelFsItem& directory) const;
  // The cached item of the directory `directory` through the other path of
  // the root tree, when the kernel holds one.
  [[nodiscard]] std::shared_ptr<QuorvelFsItem> directory_through_other_path(
      const QuorvelFsItem& directory) const;
  // After `name` in `directory` was made, removed or renamed: what the
  // kernel keeps of it through the directory's other path goes, and so do
  // the listings of the directory kept there.
  void name_changed(const QuorvelFsItem& directory, std::string_view name) const;
  // The same for the root tree's directory of the engine's node
  // `directory_node`, which goes by no path in the default branch's
  // directory: only what that directory's listing keeps can change.
  void name_changed_in_root_tree(std::uint64_t directory_node) const;
  // After the attributes or bytes of `item` changed: likewise.
  void item_changed(const QuorvelFsItem& item) const;
  // The control item `id`, published as `name` in the directory `in`.
  [[nodiscard]] std::shared_ptr<QuorvelFsItem> publish_control_item(
      std::uint64_t id, const qv_platform::fskit::FileName& name,
      const std::shared_ptr<QuorvelFsItem>& in, std::uint64_t parent_id);
  [[nodiscard]] qv_platform::fskit::FsResult<std::uint64_t> enumerate(
      const QuorvelFsItem& directory, std::uint64_t cookie, bool with_attributes,
      qv_platform::fskit::DirectoryEntryPacker& packer);
  [[nodiscard]] qv_platform::fskit::FsResult<HandleUse> obtain_handle(const QuorvelFsItem& item,
                                                                      bool wants_write);
  [[nodiscard]] qv_platform::fskit::FsResult<std::uint64_t> open_engine_handle(
      const QuorvelFsItem& item, std::uint32_t pid, const std::string& options);
  // The control file's branches of open, close, write and read.
  [[nodiscard]] qv_platform::fskit::FsResult<void> open_control_file(QuorvelFsItem& item);
  void close_control_file(QuorvelFsItem& item);
  [[nodiscard]] qv_platform::fskit::FsResult<std::size_t> write_control_file(
      QuorvelFsItem& item, std::span<const std::uint8_t> contents);
  [[nodiscard]] qv_platform::fskit::FsResult<std::size_t> read_control_file(
      const QuorvelFsItem& item, std::uint64_t offset, std::span<std::uint8_t> buffer);
  // Detaches every item the kernel holds below a branch that is gone, as a
  // removal would: a directory there then holds nothing and takes no new
  // name, like a removed one, and a file lives on through its opens.
  void detach_items_of_deleted_branches();
  // Closes every handle the item's opens hold, each under the pid that
  // opened it.
  void close_handles_of(const QuorvelFsItem& item);
  // The newest engine handle the item's opens hold, whatever its access.
  [[nodiscard]] std::optional<std::uint64_t> newest_open_file(const QuorvelFsItem& item) const;
  // The open file an item's attributes are read and changed through instead
  // of its path: that of a detached item, whose path names it no more.
  [[nodiscard]] std::optional<std::uint64_t> open_file_in_place_of_path(
      const QuorvelFsItem& item) const;
  // The entries of a directory, in the engine's order, every one of them;
  // the first ask leaves room for `expected_bytes` of them. Asked by the
  // directory's engine node where it has one (root_tree_node), by its path
  // where the engine takes the listing only so.
  [[nodiscard]] qv_platform::fskit::FsResult<ListedEntries> directory_entries(
      std::string_view path_bytes, std::optional<std::uint64_t> node, std::size_t expected_bytes);
  // The identity of the engine object of `type` at `path_bytes`.
  [[nodiscard]] qv_platform::fskit::FsResult<std::uint64_t> identity_of(
      std::string_view path_bytes, qv_platform::fskit::ItemType type);
  // The engine's attributes of the object at `path_bytes`, with its
  // identity as file identifier and parent identifier 0, from one engine
  // call: a look-up needs both.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes>
  attributes_with_identity(std::string_view path_bytes);

  ExtensionServices services_;
  const std::shared_ptr<qv_platform::fskit::Resource> resource_;
  const std::shared_ptr<qv_platform::fskit::BlockDeviceResource> block_device_resource_;
  const std::uint64_t core_handle_;
  const ControlAccess control_access_;
  const std::shared_ptr<QuorvelFsItem> root_;
  ProcessRegistry processes_;
  ItemAttributeOperations attributes_;
  ItemIdentities identities_;
  Guarded<ItemCache> item_cache_;
  WholePathNames whole_path_names_;
  ListingRooms listing_rooms_;
  Guarded<HandleState> handle_state_;
  // Held around the look and the set of one ordinary attribute set, the one
  // lock held across C calls: a create or replace decides on what it saw.
  std::mutex xattr_sets_;
  DebugFiles debug_files_;
  KernelCacheLink kernel_caches_;
  ControlRequests control_requests_;
  ControlAttributes control_attributes_;
};

}  // namespace quorvelfs_fskit
