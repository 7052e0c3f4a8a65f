/*
 * Holds one engine instance for the life of a volume and answers the kernel's calls on it. Items
 * are cached by id, with the root put in at construction and never reclaimed. Attribute calls
 * first check that the item is one of the volume's own, then choose between an open file, the
 * directory's node and the path to reach the file. A detached item is no longer reached by its
 * path, and items of deleted branches are detached through a callback given to the control
 * requests.
 */
#include "quorvelfs_fskit/volume.hpp"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "quorvelfs_fskit/bridge.hpp"
#include "quorvelfs_fskit/item_identities.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume_statistics.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

// Every item FSKit hands back is one of ours; anything else is refused.
fskit::FsResult<std::shared_ptr<QuorvelFsItem>> our_item(const std::shared_ptr<fskit::Item>& item) {
  // A null item fails the cast as well, so it gets the same EIO as a foreign one.
  auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (!ours)
    return std::unexpected(fskit::error_for_posix(EIO));
  return ours;
}

// The user the extension runs as: the one who mounted the volume.
VolumeOwner extension_user(qv_platform::HostCalls& host) {
  // Neither call can fail; were the door to say otherwise, only root passes.
  return {host.geteuid().value_or(0), host.getegid().value_or(0)};
}

}  // namespace

// The initialisers read services_ and resource_ because the parameters have been moved from.
// Members are initialised in the order of their declaration, so those two, and helpers such as
// control_access_ and processes_, must stay declared ahead of the members built from them.
QuorvelFsVolume::QuorvelFsVolume(std::shared_ptr<fskit::Resource> resource,
                                 std::uint64_t core_handle, ExtensionServices services)
    : fskit::Volume(fskit::VolumeIdentifier{fskit::Uuid::random()},
                    fskit::FileName(std::string(kVolumeName))),
      services_(std::move(services)),
      resource_(std::move(resource)),
      block_device_resource_(std::dynamic_pointer_cast<fskit::BlockDeviceResource>(resource_)),
      core_handle_(core_handle),
      control_access_(extension_user(*services_.host)),
      root_(create_root(services_.clock)),
      processes_(services_.core, core_handle),
      attributes_(services_.core, core_handle, processes_, services_.clock,
                  control_access_.owner()),
      debug_files_(services_.host, services_.clock, services_.debug_directory),
      control_requests_(services_.core, core_handle, debug_files_, kernel_caches_,
                        [this] { detach_items_of_deleted_branches(); }),
      control_attributes_(services_.core, control_requests_, processes_, debug_files_,
                          control_access_) {
  item_cache_.with([&](ItemCache& cache) { cache.emplace(kRootItemId, root_); });
}

// Detaches the cached items whose branch directory no longer resolves. Items outside a branch, and
// those already detached, are passed over.
void QuorvelFsVolume::detach_items_of_deleted_branches() {
  // The items are copied out first, so the engine calls below do not run inside the cache access.
  // The shared pointers keep an item alive even if it is reclaimed meanwhile.
  const std::vector<std::shared_ptr<QuorvelFsItem>> items =
      item_cache_.with([](const ItemCache& cache) {
        std::vector<std::shared_ptr<QuorvelFsItem>> held;
        held.reserve(cache.size());
        for (const auto& [id, item] : cache)
          held.push_back(item);
        return held;
      });
  // Each branch met is asked after once: whether its directory names nothing.
  std::map<std::string, bool, std::less<>> deleted;
  for (const std::shared_ptr<QuorvelFsItem>& item : items) {
    const std::string path = item->path_bytes();
    const std::optional<std::string_view> branch = branch_holding(path);
    if (!branch || item->detached())
      continue;
    auto known = deleted.find(*branch);
    if (known == deleted.end()) {
      // The branch is a view into path, so pointer distance gives its offset. For a path
      // "/x/dev/a" with branch "dev", offset 3 plus length 3 keeps six bytes, "/x/dev".
      const std::string directory(path, 0, branch->data() - path.data() + branch->size());
      std::uint64_t id = 0;
      const auto error = qf_result_to_fskit_error(
          services_.core.get().resolve_id(core_handle_, 0, directory.c_str(), &id, nullptr));
      // Only ENOENT proves the branch gone. Success or another error is remembered as not deleted,
      // so a passing engine failure detaches nothing.
      known = deleted.emplace(*branch, error && error->is_posix() && error->code == ENOENT).first;
    }
    if (known->second)
      item->detach();
  }
}

// The body runs before the members are destroyed, so services_ can still be used here. The result
// is dropped, as a destructor has no one to report it to.
QuorvelFsVolume::~QuorvelFsVolume() {
  (void)quorvelfs_bridge_core_destroy(services_.core, core_handle_);
}

// Gives null for an id that is not cached. The caller shares ownership, so the item stays valid
// after it leaves the cache.
std::shared_ptr<QuorvelFsItem> QuorvelFsVolume::cached_item(std::uint64_t id) const {
  return item_cache_.with([&](const ItemCache& cache) -> std::shared_ptr<QuorvelFsItem> {
    const auto found = cache.find(id);
    return found != cache.end() ? found->second : nullptr;
  });
}

// The ids are a snapshot; one of them may have left the cache by the time the caller looks it up.
std::vector<std::uint64_t> QuorvelFsVolume::cached_item_ids() const {
  return item_cache_.with([](const ItemCache& cache) {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : cache)
      ids.push_back(entry.first);
    return ids;
  });
}

fskit::VolumeCapabilities QuorvelFsVolume::supported_volume_capabilities() {
  return supported_capabilities();
}

fskit::StatFsResult QuorvelFsVolume::volume_statistics() {
  return volume_statistics_of(services_.core, core_handle_);
}

// The root handed out is the very object cached at construction, which reclaim_item recognises by
// pointer.
void QuorvelFsVolume::activate(const fskit::TaskOptions&,
                               fskit::Reply<std::shared_ptr<fskit::Item>> reply) {
  QV_DEBUG(kVolumeLog, "activate");
  reply(std::shared_ptr<fskit::Item>(root_));
}

// The engine instance is left running here; the destructor is what ends it.
void QuorvelFsVolume::deactivate(const fskit::TaskOptions&, fskit::Reply<void> reply) {
  QV_DEBUG(kVolumeLog, "deactivate");
  reply({});
}

void QuorvelFsVolume::mount(const fskit::TaskOptions&, fskit::Reply<void> reply) {
  QV_DEBUG(kVolumeLog, "mount");
  reply({});
}

void QuorvelFsVolume::unmount(fskit::Reply<void> reply) {
  QV_DEBUG(kVolumeLog, "unmount");
  reply({});
}

void QuorvelFsVolume::synchronize(fskit::SyncFlags, fskit::Reply<void> reply) {
  QV_DEBUG(kVolumeLog, "synchronize");
  reply({});
}

// Sources are tried in turn: an open file standing in for the path, the unlinked attributes of a
// detached item, the directory's node, the path, and last the newest open file. Each branch that
// replies early must return, so that the reply is given once.
void QuorvelFsVolume::get_attributes(const fskit::GetAttributesRequest&,
                                     const std::shared_ptr<fskit::Item>& item,
                                     fskit::Reply<fskit::ItemAttributes> reply) {
  const auto ours = our_item(item);
  if (!ours) {
    reply(std::unexpected(ours.error()));
    return;
  }
  const QuorvelFsItem& read = **ours;
  const std::optional<std::uint64_t> through = open_file_in_place_of_path(read);
  // The old path of a detached item may name another file by now, so it must not be read.
  if (read.detached() && !through) {
    reply(attributes_.unlinked_attributes(read));
    return;
  }
  // An item of the root's tree is read by its directory's node, where its
  // path would be put together and walked a step per level.
  if (!through && !is_control_item(read.id())) {
    // Without a value from the node, control falls through to the read by path instead of failing
    // the request.
    if (auto by_node = attributes_by_node(read)) {
      reply(std::move(*by_node));
      return;
    }
  }
  auto attributes = attributes_.get_attributes(read, through);
  if (!attributes && !through) {
    // A path that failed may have lost the file beneath it; an open of it
    // still reaches it.
    if (const auto open_file = newest_open_file(read))
      attributes = attributes_.get_attributes(read, open_file);
  }
  reply(std::move(attributes));
}

void QuorvelFsVolume::set_attributes(const fskit::SetAttributesRequest& request,
                                     const std::shared_ptr<fskit::Item>& item,
                                     fskit::Reply<fskit::ItemAttributes> reply) {
  const auto ours = our_item(item);
  if (!ours) {
    reply(std::unexpected(ours.error()));
    return;
  }
  // The control items are the volume's own, whatever a caller may write to
  // the control file.
  if (is_control_item((*ours)->id())) {
    // Only changes are refused; get_attributes still serves these items.
    reply(std::unexpected(fskit::error_for_posix(EPERM)));
    return;
  }
  const std::optional<std::uint64_t> through = open_file_in_place_of_path(**ours);
  // With no path and no open file to change, the request goes to the item's unlinked attributes,
  // and item_changed is not called.
  if ((*ours)->detached() && !through) {
    reply(attributes_.set_unlinked_attributes(request, **ours));
    return;
  }
  // The result is held back until item_changed has run, so the reply comes after it.
  auto changed = attributes_.set_attributes(request, **ours, through);
  // A change that failed part way may have made the first part.
  item_changed(**ours);
  reply(std::move(changed));
}

void QuorvelFsVolume::reclaim_item(const std::shared_ptr<fskit::Item>& item,
                                   fskit::Reply<void> reply) {
  // The root lives as long as the volume; any other item leaves the cache
  // once the kernel forgot it.
  if (const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item); ours && ours != root_) {
    // The pointer is compared as well as the id: if another item has since been cached under the
    // same id, that newer entry must stay.
    item_cache_.with([&](ItemCache& cache) {
      if (const auto found = cache.find(ours->id()); found != cache.end() && found->second == ours)
        cache.erase(found);
    });
    // Handles and pending control responses are released even when the cache held no entry for
    // this item.
    close_handles_of(*ours);
    ours->clear_pending_responses();
  }
  // The root or a foreign item also gets success, with nothing released.
  reply({});
}

fskit::PathConfiguration QuorvelFsVolume::path_configuration() const {
  return kPathConfiguration;
}

fskit::ItemDeactivationOptions QuorvelFsVolume::item_deactivation_policy() const {
  return kItemDeactivationPolicy;
}

}  // namespace quorvelfs_fskit
