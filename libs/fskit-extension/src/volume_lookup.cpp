// Lookup and the item cache: publishing one item object per identity,
// refreshing it on every later lookup, and letting it go again.

#include <sys/stat.h>

#include <cerrno>

#include "quorvelfs_ffi/attribute_record.hpp"
#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

constexpr std::size_t kSymbolicLinkBufferSize = 4096;

}  // namespace

std::shared_ptr<QuorvelFsItem> QuorvelFsVolume::get_or_create(std::uint64_t id,
                                                              const fskit::FileName& name) {
  return item_cache_.with([&](ItemCache& cache) {
    auto& cached = cache[id];
    if (!cached)
      cached = std::make_shared<QuorvelFsItem>(name, id, services_.clock);
    return cached;
  });
}

fskit::FsResult<std::uint64_t> QuorvelFsVolume::identity_of(std::string_view path_bytes,
                                                            fskit::ItemType type) {
  const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
  std::uint64_t node_id = 0;
  std::uint64_t parent_id = 0;
  const std::int32_t result = with_null_terminated_c_str(path_bytes, [&](const char* path) {
    return services_.core.get().resolve_id(core_handle_, pid, path, &node_id, &parent_id);
  });
  if (result != 0 || node_id == 0) {
    QV_DEBUG(kVolumeLog, "qf_resolve_id failed",
             {"path", ItemPath::from_bytes(std::string(path_bytes)).text}, {"result", result},
             {"node_id", node_id});
    if (auto error = qf_result_to_fskit_error(result))
      return std::unexpected(std::move(*error));
    return std::unexpected(fskit::error_for_posix(EIO));
  }
  return identities_.identity_for(path_bytes, node_id, type);
}

fskit::FsResult<fskit::ItemAttributes> QuorvelFsVolume::attributes_with_identity(
    std::string_view path_bytes) {
  std::uint64_t node_id = 0;
  fskit::ItemAttributes attributes =
      QV_TRY(attributes_.engine_attributes_and_id(path_bytes, node_id));
  if (node_id == 0) {
    QV_DEBUG(kVolumeLog, "qf_lookup gave no id",
             {"path", ItemPath::from_bytes(std::string(path_bytes)).text});
    return std::unexpected(fskit::error_for_posix(EIO));
  }
  attributes.set_file_id(identities_.identity_for(path_bytes, node_id, attributes.type()));
  return attributes;
}

std::shared_ptr<QuorvelFsItem> QuorvelFsVolume::publish_control_item(
    std::uint64_t id, const fskit::FileName& name, const std::shared_ptr<QuorvelFsItem>& in,
    std::uint64_t parent_id) {
  const bool directory = id == kControlDirectoryItemId;
  auto item = get_or_create(id, name);
  name_item(item, in, name.data());
  const fskit::FsTime now{attribute_time_now(services_.clock).seconds, 0};
  fskit::ItemAttributes attributes = item->attributes();
  attributes.set_file_id(id);
  attributes.set_parent_id(parent_id);
  attributes.set_type(directory ? fskit::ItemType::directory : fskit::ItemType::file);
  attributes.set_mode(directory ? (S_IFDIR | 0755) : (S_IFREG | kControlFileMode));
  attributes.set_size(directory ? 4096 : 0);
  attributes.set_alloc_size(directory ? 4096 : 0);
  attributes.set_link_count(directory ? 2 : 1);
  attributes.set_uid(control_access_.owner().uid);
  attributes.set_gid(control_access_.owner().gid);
  attributes.set_access_time(now);
  attributes.set_modify_time(now);
  attributes.set_change_time(now);
  attributes.set_birth_time(now);
  item->set_attributes(attributes);
  return item;
}

fskit::FsResult<fskit::LookupResult> QuorvelFsVolume::lookup(
    const fskit::FileName& name, const std::shared_ptr<QuorvelFsItem>& directory) {
  if (name.data().size() >= kNameTooLong)
    return std::unexpected(fskit::error_for_posix(ENAMETOOLONG));
  // A directory that lost its last name holds nothing, whatever its old
  // path names now.
  if (directory->detached())
    return std::unexpected(fskit::error_for_posix(ENOENT));
  const std::uint64_t directory_id = directory->attributes().file_id();
  // The root's control directory is the volume's own.
  const bool control_name = directory == root_ && name.data() == kControlDirectoryPath.substr(1);
  if (const auto node = root_tree_node(*directory); node && !control_name) {
    std::uint64_t id = 0;
    if (auto found = attributes_.engine_attributes_in(*node, name.data(), id)) {
      fskit::ItemAttributes attributes = QV_TRY(std::move(*found));
      attributes.set_file_id(id);
      attributes.set_parent_id(directory_id);
      return fskit::LookupResult{publish_as(id, name, directory, attributes), name, attributes};
    }
  }
  const std::string path = child_path_bytes(directory->path_bytes(), name.data());
  if (path == kControlDirectoryPath)
    return fskit::LookupResult{
        publish_control_item(kControlDirectoryItemId, name, directory, directory_id), name,
        std::nullopt};
  if (path == kControlFilePath)
    return fskit::LookupResult{
        publish_control_item(kControlFileItemId, name, directory, kControlDirectoryItemId), name,
        std::nullopt};

  // The attributes and the id come from one walk of the path: the first
  // `git status` after a mount looks up every name of the tree, and a
  // second walk of each, with a second look at a lower object's status,
  // was time spent on the thread that serves every request.
  fskit::ItemAttributes attributes = QV_TRY(attributes_with_identity(path));
  const std::uint64_t id = attributes.file_id();
  // The directory looked in is the parent, in whatever branch it lies.
  attributes.set_parent_id(directory_id);
  return fskit::LookupResult{publish_as(id, name, directory, attributes), name, attributes};
}

std::optional<std::uint64_t> QuorvelFsVolume::root_tree_node(const QuorvelFsItem& directory) const {
  if (&directory == root_.get())
    return kEngineRootNodeId;
  // A directory the root's tree shows keeps its node's id; one shown below
  // "/branches" gets an issued identity, the synthetic and control
  // directories ids above every node's, and a lower directory one with bit
  // 63 set.
  const std::uint64_t id = directory.id();
  if (directory.attributes().type() != fskit::ItemType::directory || id <= kEngineRootNodeId ||
      id >= quorvelfs_ffi::branch_directory_id(quorvelfs_core::BranchId::default_branch()))
    return std::nullopt;
  return id;
}

std::optional<fskit::ItemAttributes> QuorvelFsVolume::attributes_by_node(
    const QuorvelFsItem& item) {
  const auto named = item.name_in_directory();
  if (!named)
    return std::nullopt;
  const std::optional<std::uint64_t> directory_node = root_tree_node(*named->directory);
  if (!directory_node)
    return std::nullopt;
  std::uint64_t id = 0;
  auto read = attributes_.engine_attributes_in(*directory_node, named->name, id);
  // A failure, or another object under the name, is left to the path
  // form, which tells the kernel the item is gone where it is.
  if (!read || !*read || id != item.id())
    return std::nullopt;
  const fskit::ItemAttributes own = item.attributes();
  if (own.is_valid(fskit::AttributeFlag::type) && read->value().type() != own.type())
    return std::nullopt;
  read->value().set_file_id(own.file_id());
  read->value().set_parent_id(own.parent_id());
  return std::move(read->value());
}

std::shared_ptr<QuorvelFsItem> QuorvelFsVolume::publish_as(
    std::uint64_t id, const fskit::FileName& name, const std::shared_ptr<QuorvelFsItem>& directory,
    fskit::ItemAttributes attributes) {
  auto item = get_or_create(id, name);
  item->set_name(name);
  name_item(item, directory, name.data());
  item->set_attributes(std::move(attributes));
  return item;
}

void QuorvelFsVolume::lookup_item(const fskit::FileName& name,
                                  const std::shared_ptr<fskit::Item>& directory,
                                  fskit::Reply<fskit::LookupResult> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(directory);
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  reply(lookup(name, ours));
}

void QuorvelFsVolume::read_symbolic_link(const std::shared_ptr<fskit::Item>& item,
                                         fskit::Reply<fskit::FileName> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  const auto pid = processes_.caller_registered_pid();
  if (!pid) {
    reply(std::unexpected(pid.error()));
    return;
  }
  // The engine writes at most 4095 target bytes and a NUL.
  std::string target(kSymbolicLinkBufferSize, '\0');
  const std::int32_t result = with_null_terminated_c_str(ours->path_bytes(), [&](const char* path) {
    return services_.core.get().readlink(
        core_handle_, *pid, path, reinterpret_cast<std::uint8_t*>(target.data()), target.size());
  });
  if (auto error = qf_result_to_fskit_error(result)) {
    // What the link's path shows now is not a link: another object was
    // renamed over it, and the kernel must look the path up again.
    if (error->code == EINVAL && ours->attributes().type() == fskit::ItemType::symlink)
      error = fskit::error_for_posix(ESTALE);
    reply(std::unexpected(std::move(*error)));
    return;
  }
  // Targets are bytes: one that is not UTF-8 must come back as it was made.
  target.resize(std::min(target.find('\0'), target.size()));
  reply(fskit::FileName(std::move(target)));
}

void QuorvelFsVolume::deactivate_item(const std::shared_ptr<fskit::Item>& item,
                                      fskit::Reply<void> reply) {
  if (const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item))
    QV_DEBUG(kVolumeLog, "deactivateItem", {"path", ours->path().text}, {"id", ours->id()});
  reply({});
}

}  // namespace quorvelfs_fskit
