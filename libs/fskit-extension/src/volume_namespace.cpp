// Creating, linking, removing and renaming items.

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvelfs_fskit/attributes.hpp"
#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

// Make the file if it is missing, keep its bytes if it exists.
constexpr const char* kCreateFileOptions =
    R"({"read":true,"write":true,"create":true,"truncate":false})";

// The file-type bits the engine needs for the special kinds it makes with
// mknod.
std::optional<std::uint32_t> node_type_bits(fskit::ItemType type) {
  switch (type) {
    case fskit::ItemType::fifo:
      return S_IFIFO;
    case fskit::ItemType::char_device:
      return S_IFCHR;
    case fskit::ItemType::block_device:
      return S_IFBLK;
    case fskit::ItemType::socket:
      return S_IFSOCK;
    default:
      return std::nullopt;
  }
}

fskit::FsResult<void> result_of(std::int32_t result) {
  if (auto error = qf_result_to_fskit_error(result))
    return std::unexpected(std::move(*error));
  return {};
}

template <class T>
std::shared_ptr<QuorvelFsItem> ours(const std::shared_ptr<T>& item) {
  return std::dynamic_pointer_cast<QuorvelFsItem>(item);
}

// The path the engine links `existing` by for a new name at `new_path`. A
// file of the root's tree is one item through the root and the default
// branch's directory, and goes by the path it was last looked up through;
// the kernel keeps its names through the other path and links by them
// without asking again, and the link names no path of the file. When the
// file also goes by the same name on the new name's side, it is linked
// there; a file never looked up on that side is linked across the two
// paths, which the engine refuses as between two mounts.
std::string link_source_path(const QuorvelFsItem& existing, std::string_view new_path) {
  std::string path = existing.path_bytes();
  if (in_default_branch_directory(path) == in_default_branch_directory(new_path))
    return path;
  std::optional<std::string> same_side = other_path_of_root_tree(path);
  if (same_side && existing.goes_by(*same_side))
    return std::move(*same_side);
  return path;
}

}  // namespace

fskit::FsResult<std::optional<fskit::ItemAttributes>> QuorvelFsVolume::make_node(
    const std::string& path_text, fskit::ItemType type,
    const fskit::SetAttributesRequest& request) {
  using Made = std::optional<fskit::ItemAttributes>;
  CoreCalls& core = services_.core;
  const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
  const std::uint32_t mode = request.attributes.mode() & 07777;
  if (type == fskit::ItemType::directory) {
    QV_TRY(result_of(core.mkdir(core_handle_, pid, path_text.c_str(), mode)));
    return Made();
  }
  if (const auto bits = node_type_bits(type)) {
    QV_TRY(result_of(core.mknod(core_handle_, pid, path_text.c_str(), mode | *bits, 0)));
    return Made();
  }
  std::uint64_t file = 0;
  QV_TRY(result_of(core.open(core_handle_, pid, path_text.c_str(), kCreateFileOptions, &file)));
  // The create call takes no mode; a file made executable must be one. The
  // new open names the file: its path need not be walked again for the
  // mode, nor for the attributes the kernel wants with its answer.
  const auto made = [&]() -> fskit::FsResult<Made> {
    if (request.attributes.is_valid(fskit::AttributeFlag::mode))
      QV_TRY(result_of(core.fset_mode(core_handle_, pid, file, mode)));
    return Made(QV_TRY(attributes_.open_file_attributes(file)));
  }();
  (void)core.close(core_handle_, pid, file);
  return made;
}

fskit::FsResult<fskit::LookupResult> QuorvelFsVolume::publish_created(
    const fskit::FileName& name, const std::string& path,
    const std::shared_ptr<QuorvelFsItem>& directory, fskit::ItemType type,
    const fskit::SetAttributesRequest& request, std::optional<fskit::ItemAttributes> read) {
  const auto id = identity_of(path, type);
  if (!id) {
    QV_ERROR(kVolumeLog, "refusing to publish a created item without a valid identity",
             {"path", ItemPath::from_bytes(path).text});
    return std::unexpected(fskit::error_for_posix(EIO));
  }
  return publish_made(*id, name, directory, type, request, std::move(read));
}

fskit::LookupResult QuorvelFsVolume::publish_made(std::uint64_t id, const fskit::FileName& name,
                                                  const std::shared_ptr<QuorvelFsItem>& directory,
                                                  fskit::ItemType type,
                                                  const fskit::SetAttributesRequest& request,
                                                  std::optional<fskit::ItemAttributes> read) {
  auto item = get_or_create(id, name);
  item->set_name(name);
  name_item(item, directory, name.data());
  fskit::ItemAttributes attributes = read ? *read : item->attributes();
  if (!read)
    merge_attributes(attributes, request);
  attributes.set_parent_id(directory->attributes().file_id());
  attributes.set_file_id(id);
  attributes.set_type(type);
  item->set_attributes(attributes);
  return fskit::LookupResult{std::move(item), name,
                             read ? std::optional(attributes) : std::nullopt};
}

std::optional<fskit::FsResult<fskit::LookupResult>> QuorvelFsVolume::make_directory_in(
    std::uint64_t directory_node, const fskit::FileName& name,
    const std::shared_ptr<QuorvelFsItem>& directory, const fskit::SetAttributesRequest& request) {
  using Made = fskit::FsResult<fskit::LookupResult>;
  const auto pid = processes_.caller_registered_pid();
  if (!pid)
    return Made(std::unexpected(pid.error()));
  std::uint64_t id = 0;
  const std::int32_t result = with_null_terminated_c_str(name.data(), [&](const char* c_name) {
    return services_.core.get().mkdir_in(core_handle_, *pid, directory_node, c_name,
                                         request.attributes.mode() & 07777, &id);
  });
  if (result == kTakenByPathOnly)
    return std::nullopt;
  if (auto error = qf_result_to_fskit_error(result))
    return Made(std::unexpected(std::move(*error)));
  name_changed_in_root_tree(directory_node);
  return Made(publish_made(id, name, directory, fskit::ItemType::directory, request));
}

void QuorvelFsVolume::create_item(const fskit::FileName& name, fskit::ItemType type,
                                  const std::shared_ptr<fskit::Item>& directory,
                                  const fskit::SetAttributesRequest& attributes,
                                  fskit::Reply<fskit::LookupResult> reply) {
  const auto parent = ours(directory);
  if (!parent) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  if (parent->detached()) {
    reply(std::unexpected(fskit::error_for_posix(ENOENT)));
    return;
  }
  if (name.data().size() >= kNameTooLong) {
    reply(std::unexpected(fskit::error_for_posix(ENAMETOOLONG)));
    return;
  }
  if (const auto node =
          type == fskit::ItemType::directory ? root_tree_node(*parent) : std::nullopt) {
    if (auto made = make_directory_in(*node, name, parent, attributes)) {
      reply(std::move(*made));
      return;
    }
  }
  ItemPath path = ItemPath::from_bytes(child_path_bytes(parent->path_bytes(), name.data()));
  auto made = make_node(path.text, type, attributes);
  if (!made) {
    reply(std::unexpected(made.error()));
    return;
  }
  const fskit::ItemType published =
      type == fskit::ItemType::directory || node_type_bits(type) ? type : fskit::ItemType::file;
  name_changed(*parent, name.data());
  reply(publish_created(name, path.bytes, parent, published, attributes, std::move(*made)));
}

void QuorvelFsVolume::create_symbolic_link(const fskit::FileName& name,
                                           const std::shared_ptr<fskit::Item>& directory,
                                           const fskit::SetAttributesRequest& attributes,
                                           const fskit::FileName& contents,
                                           fskit::Reply<fskit::LookupResult> reply) {
  const auto parent = ours(directory);
  if (!parent) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  if (parent->detached()) {
    reply(std::unexpected(fskit::error_for_posix(ENOENT)));
    return;
  }
  const std::string path = child_path_bytes(parent->path_bytes(), name.data());
  // A target is bytes: the engine keeps them exactly, UTF-8 or not.
  const std::string target(contents.data());
  const auto made = [&]() -> fskit::FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    return result_of(with_null_terminated_c_str(path, [&](const char* link_path) {
      return services_.core.get().symlink(core_handle_, pid, target.c_str(), link_path);
    }));
  }();
  if (!made) {
    reply(std::unexpected(made.error()));
    return;
  }
  name_changed(*parent, name.data());
  reply(publish_created(name, path, parent, fskit::ItemType::symlink, attributes));
}

void QuorvelFsVolume::create_link(const std::shared_ptr<fskit::Item>& item,
                                  const fskit::FileName& name,
                                  const std::shared_ptr<fskit::Item>& directory,
                                  fskit::Reply<fskit::FileName> reply) {
  const auto existing = ours(item);
  const auto parent = ours(directory);
  if (!existing || !parent) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  if (is_control_item(existing->id())) {
    reply(std::unexpected(fskit::error_for_posix(EPERM)));
    return;
  }
  if (parent->detached()) {
    reply(std::unexpected(fskit::error_for_posix(ENOENT)));
    return;
  }
  const std::string new_path = child_path_bytes(parent->path_bytes(), name.data());
  const std::string existing_path = link_source_path(*existing, new_path);
  const auto linked = [&]() -> fskit::FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    return result_of(
        services_.core.get().link(core_handle_, pid, existing_path.c_str(), new_path.c_str()));
  }();
  if (!linked) {
    reply(std::unexpected(linked.error()));
    return;
  }
  // The file has one more link, wherever it is seen.
  name_changed(*parent, name.data());
  item_changed(*existing);
  reply(fskit::FileName(name));
}

void QuorvelFsVolume::forget_cached_item(const QuorvelFsItem& item) {
  item_cache_.with([&](ItemCache& cache) {
    if (const auto found = cache.find(item.id());
        found != cache.end() && found->second.get() == &item)
      cache.erase(found);
  });
}

void QuorvelFsVolume::keep_directory_record(QuorvelFsItem& item) {
  if (item.attributes().type() != fskit::ItemType::directory)
    return;
  if (auto read = attributes_.fetch_attributes_for(item))
    item.set_attributes(*read);
}

void QuorvelFsVolume::drop_both_paths(QuorvelFsItem& item, std::string_view path_bytes) {
  item.drop_name(path_bytes);
  if (const std::optional<std::string> other = other_path_of_root_tree(path_bytes))
    item.drop_name(*other);
}

void QuorvelFsVolume::release_name(QuorvelFsItem& item, std::string_view path_bytes) {
  drop_both_paths(item, path_bytes);
  if (item.detached())
    forget_detached(item);
}

void QuorvelFsVolume::forget_detached(QuorvelFsItem& item) {
  // A file with another name is the same item under it: a second object for
  // its identity would take the next request by that name while the kernel
  // kept asking the first, whose path names nothing any more.
  forget_cached_item(item);
  // Losing its last name changed its status.
  fskit::ItemAttributes attributes = item.attributes();
  attributes.set_change_time({attribute_time_now(services_.clock).seconds, 0});
  item.set_attributes(attributes);
}

void QuorvelFsVolume::release_gone_twin(QuorvelFsItem& twin) {
  release_name(twin, twin.path_bytes());
  // A listing of it made while it was there would answer a rewound or a
  // new handle of it as if it still were.
  kernel_caches_.listing_changed_elsewhere(twin.id());
}

void QuorvelFsVolume::release_name_in(QuorvelFsItem& item, std::string_view name,
                                      const std::shared_ptr<QuorvelFsItem>& directory) {
  // A directory of the root's tree goes by no name in the default branch's
  // directory, where it has an identity of its own: dropping the one name
  // is enough.
  if (!item.drop_name_in(directory, name)) {
    release_name(item, child_path_bytes(directory->path_bytes(), name));
    return;
  }
  if (item.detached())
    forget_detached(item);
}

std::optional<fskit::FsResult<void>> QuorvelFsVolume::remove_directory_in(
    QuorvelFsItem& removed, const fskit::FileName& name,
    const std::shared_ptr<QuorvelFsItem>& directory) {
  const std::optional<std::uint64_t> directory_node = root_tree_node(*directory);
  const std::optional<std::uint64_t> removed_node = root_tree_node(removed);
  if (!directory_node || !removed_node)
    return std::nullopt;
  // The directory's latest attributes, for what the kernel asks of it
  // through a descriptor it still holds.
  std::uint64_t id = 0;
  auto read = attributes_.engine_attributes_in(*directory_node, name.data(), id);
  if (!read)
    return std::nullopt;
  if (*read && id == removed.id() && read->value().type() == fskit::ItemType::directory) {
    const fskit::ItemAttributes own = removed.attributes();
    read->value().set_file_id(own.file_id());
    read->value().set_parent_id(own.parent_id());
    removed.set_attributes(std::move(read->value()));
  }
  // The same directory as the kernel holds it through the default
  // branch's directory goes with it, as a removal by path has it.
  std::shared_ptr<QuorvelFsItem> twin;
  if (const auto other = identities_.issued_in_default_branch(*removed_node)) {
    twin = cached_item(*other);
    if (twin && twin->attributes().type() != fskit::ItemType::directory)
      twin = nullptr;
  }
  if (twin)
    keep_directory_record(*twin);
  const auto pid = processes_.caller_registered_pid();
  if (!pid)
    return std::unexpected(pid.error());
  const std::int32_t result = with_null_terminated_c_str(name.data(), [&](const char* c_name) {
    return services_.core.get().rmdir_in(core_handle_, *pid, *directory_node, c_name);
  });
  if (result == kTakenByPathOnly)
    return std::nullopt;
  QV_TRY(result_of(result));
  name_changed_in_root_tree(*directory_node);
  release_name_in(removed, name.data(), directory);
  if (twin)
    release_gone_twin(*twin);
  return fskit::FsResult<void>{};
}

void QuorvelFsVolume::remove_item(const std::shared_ptr<fskit::Item>& item,
                                  const fskit::FileName& name,
                                  const std::shared_ptr<fskit::Item>& directory,
                                  fskit::Reply<void> reply) {
  const auto removed = ours(item);
  const auto parent = ours(directory);
  if (!removed || !parent) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  if (is_control_item(removed->id())) {
    reply(std::unexpected(fskit::error_for_posix(EPERM)));
    return;
  }
  if (auto done = remove_directory_in(*removed, name, parent)) {
    reply(std::move(*done));
    return;
  }
  const std::string path = child_path_bytes(parent->path_bytes(), name.data());
  const bool directory_kind = removed->attributes().type() == fskit::ItemType::directory;
  keep_directory_record(*removed);
  // The kernel takes only the directory it removed for gone; one held
  // through the other path would find its path naming nothing (ESTALE to
  // a process holding it) or, once the name is made again, another
  // directory. It goes with this one.
  const std::shared_ptr<QuorvelFsItem> twin = directory_through_other_path(*removed);
  if (twin)
    keep_directory_record(*twin);
  const auto done = [&]() -> fskit::FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    CoreCalls& core = services_.core;
    return result_of(directory_kind ? core.rmdir(core_handle_, pid, path.c_str())
                                    : core.unlink(core_handle_, pid, path.c_str()));
  }();
  if (!done) {
    reply(std::unexpected(done.error()));
    return;
  }
  name_changed(*parent, name.data());
  item_changed(*removed);
  release_name(*removed, path);
  if (twin)
    release_gone_twin(*twin);
  reply({});
}

void QuorvelFsVolume::rewrite_paths_below(std::string_view from, std::string_view to) {
  whole_path_names_.move_below(from, to);
  // A directory moved through one path of the root tree moved through the
  // other too: what is held open below it there follows it.
  const std::optional<std::string> other_from = other_path_of_root_tree(from);
  const std::optional<std::string> other_to = other_path_of_root_tree(to);
  if (other_from && other_to)
    whole_path_names_.move_below(*other_from, *other_to);
}

void QuorvelFsVolume::name_item(const std::shared_ptr<QuorvelFsItem>& item,
                                const std::shared_ptr<QuorvelFsItem>& directory,
                                std::string_view name) {
  if (std::optional<std::string> whole = item->set_path(directory, name))
    whole_path_names_.note(item, std::move(*whole));
}

void QuorvelFsVolume::rename_item(const std::shared_ptr<fskit::Item>& item,
                                  const std::shared_ptr<fskit::Item>& source,
                                  const fskit::FileName& name, const fskit::FileName& new_name,
                                  const std::shared_ptr<fskit::Item>& destination,
                                  const std::shared_ptr<fskit::Item>& over,
                                  fskit::Reply<fskit::FileName> reply) {
  const auto moving = ours(item);
  const auto from_directory = ours(source);
  const auto to_directory = ours(destination);
  if (!moving || !from_directory || !to_directory) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  if (const auto replaced = ours(over);
      is_control_item(moving->id()) || (replaced && is_control_item(replaced->id()))) {
    reply(std::unexpected(fskit::error_for_posix(EPERM)));
    return;
  }
  const std::string from = child_path_bytes(from_directory->path_bytes(), name.data());
  std::string to = child_path_bytes(to_directory->path_bytes(), new_name.data());
  const auto replaced = ours(over);
  const bool replacing = replaced && replaced != moving;
  // A directory replaced through one path is gone through the other too,
  // as one removed is.
  const std::shared_ptr<QuorvelFsItem> replaced_twin =
      replacing ? directory_through_other_path(*replaced) : nullptr;
  if (replacing)
    keep_directory_record(*replaced);
  if (replaced_twin)
    keep_directory_record(*replaced_twin);
  // The directory moving as the kernel holds it through the other path.
  const std::shared_ptr<QuorvelFsItem> moving_twin = directory_through_other_path(*moving);
  const auto done = [&]() -> fskit::FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    return result_of(services_.core.get().rename(core_handle_, pid, from.c_str(), to.c_str()));
  }();
  if (!done) {
    reply(std::unexpected(done.error()));
    return;
  }
  name_changed(*from_directory, name.data());
  name_changed(*to_directory, new_name.data());
  if (replacing) {
    item_changed(*replaced);
    release_name(*replaced, to);
  }
  if (replaced_twin)
    release_gone_twin(*replaced_twin);
  rewrite_paths_below(from, to);
  // The names below it follow it, through either path.
  if (const std::optional<std::string> other_to = other_path_of_root_tree(to);
      moving_twin && other_to) {
    moving_twin->drop_name(moving_twin->path_bytes());
    moving_twin->set_path(ItemPath{*other_to, {}});
    whole_path_names_.note(moving_twin, *other_to);
  }
  moving->set_name(new_name);
  drop_both_paths(*moving, from);
  name_item(moving, to_directory, new_name.data());
  fskit::ItemAttributes attributes = moving->attributes();
  attributes.set_parent_id(to_directory->attributes().file_id());
  moving->set_attributes(attributes);
  reply(fskit::FileName(new_name));
}

}  // namespace quorvelfs_fskit
