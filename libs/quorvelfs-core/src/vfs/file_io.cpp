// Opening files, reading and writing through handles, closing, truncation
// and the block maps of kernel-offloaded I/O.

#include <algorithm>
#include <array>

#include "host_errors.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The file a node is, after the kind checks every byte operation makes.
FsResult<const Node::File*> file_of(const Node* node) {
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_dir())
    return std::unexpected(FsErrorKind::IsADirectory);
  if (node->is_link())
    return std::unexpected(FsErrorKind::InvalidArgument);
  return node->file();
}

bool writes(const OpenOptions& options) {
  return options.write || options.append || options.truncate;
}

// Whether an open reads the lower file in place rather than a copy: a
// read-only open of a regular file's main stream. A FIFO, device or socket
// is copied up as what it is, and named streams live in the branch only.
bool reads_in_place(const OpenOptions& options, const Attributes& lower) {
  return !writes(options) && !lower.is_dir && !lower.is_symlink && !lower.special &&
         (!options.stream || *options.stream == Node::File::kMainStream);
}

}  // namespace

// ---- Opening ---------------------------------------------------------------------------

FsResult<HandleId> FsCore::open(Caller caller, std::string_view path, const OpenOptions& options) {
  const BranchView view = resolver_.view(caller);
  auto resolved = resolver_.resolve(view, path);
  if (!resolved && resolved.error() == FsErrorKind::NotFound && lower_ &&
      resolver_.lower_visible(view.branch, path)) {
    if (const auto lower = lower_->stat(path)) {
      // The caller must first have the access it asks for on the lower
      // object. A reader of a regular file reads it where it is; any other
      // open gets a handle on an upper node, copied up here.
      QV_TRY(check_lower_access(view, *lower, options));
      if (reads_in_place(options, *lower))
        return open_lower_in_place(view, path, options);
      QV_TRY(writes(options) ? copy_up_.from_lower(view, path, *lower)
                             : copy_up_.for_reading(view, path, *lower));
      resolved = resolver_.resolve(view, path);
    }
  }
  if (!resolved)
    return std::unexpected(std::move(resolved).error().at(path));
  QV_TRY(naming(path, check_open(view, path, options, resolved->node)));
  // A caller in a named branch gets its own blobs before the first write.
  if (view.named() && writes(options))
    QV_TRY(copy_up_.eager_upperize_for_write(view.branch, resolved->node));
  const bool keep_path = view.named() || config_.track_events;
  return make_file_handle(view, keep_path ? std::string(path) : std::string(), options,
                          resolved->node);
}

FsResult<HandleId> FsCore::open_lower_in_place(const BranchView& view, std::string_view path,
                                               const OpenOptions& options) {
  auto file =
      std::make_shared<const qv_base::UniqueFd>(QV_TRY(naming(path, lower_->open_ro(path))));
  Handle handle;
  handle.id = handles_.next_id();
  handle.pid = view.pid();
  handle.owner = view.share_owner();
  handle.branch = view.branch;
  // The path is what a copy made later is found by (CopyUp::from_lower).
  handle.path = std::string(path);
  handle.kind = Handle::File{options, false, std::move(file)};
  const HandleId id = handle.id;
  QV_TRY(handles_.insert(std::move(handle)));
  return id;
}

FsResult<HandleId> FsCore::open_by_id(Caller caller, NodeId node, const OpenOptions& options) {
  const BranchView view = resolver_.view(caller);
  if (!tree_.node(view.branch, node))
    return std::unexpected(FsErrorKind::NotFound);
  std::string path = resolver_.path_for_node(view.branch, node).value_or("/unknown");
  // Opening by id is still an open: the same permission check applies.
  QV_TRY(check_open(view, path, options, node));
  return make_file_handle(view, std::move(path), options, node);
}

FsResult<void> FsCore::check_lower_access(const BranchView& view, const Attributes& lower,
                                          const OpenOptions& options) {
  if (!permissions_.enforcing())
    return {};
  if (!view.user)
    return std::unexpected(FsErrorKind::AccessDenied);
  Node as_owned;
  as_owned.mode = lower.mode;
  as_owned.uid = lower.uid;
  as_owned.gid = lower.gid;
  if (!permissions_.allows(as_owned, *view.user, Access{options.read, options.write, false}))
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<void> FsCore::check_open(const BranchView& view, std::string_view path,
                                  const OpenOptions& options, NodeId node) {
  if (permissions_.enforcing()) {
    if (!view.user)
      return std::unexpected(FsErrorKind::AccessDenied);
    const std::optional<Node> found = tree_.node(view.branch, node);
    if (!found)
      return std::unexpected(FsErrorKind::NotFound);
    if (!permissions_.allows(*found, *view.user, Access{options.read, options.write, false}, "open",
                             path)) {
      return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  if (handles_.share_mode_conflicts(view.branch, node, options))
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<HandleId> FsCore::make_file_handle(const BranchView& view, std::string path,
                                            const OpenOptions& options, NodeId node) {
  Handle handle;
  handle.id = handles_.next_id();
  handle.pid = view.pid();
  handle.owner = view.share_owner();
  handle.branch = view.branch;
  handle.node = node;
  handle.path = std::move(path);
  handle.kind = Handle::File{options, false, nullptr};
  const HandleId id = handle.id;
  QV_TRY(handles_.insert(std::move(handle)));
  return id;
}

// ---- Reading and writing -----------------------------------------------------------------

FsResult<std::size_t> FsCore::read(Pid, HandleId handle, std::uint64_t offset,
                                   std::span<char> buffer) {
  const HandleTable::FileAccess access = QV_TRY(handles_.file_access(handle, false));
  if (access.lower)
    return read_lower_in_place(access, offset, buffer);
  ContentId blob = 0;
  {
    auto tables = node_tables_->lock();
    const Node::File* file = QV_TRY(file_of(tables->get(access.branch, access.node)));
    const auto entry = file->streams.find(access.stream);
    if (entry == file->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    blob = entry->second.blob;
  }
  return naming(access.path, storage_->read(blob, offset, buffer));
}

FsResult<std::size_t> FsCore::read_lower_in_place(const HandleTable::FileAccess& access,
                                                  std::uint64_t offset, std::span<char> buffer) {
  // As a blob read does: as many bytes as there are, short only at the end.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t got = QV_TRY(naming(
        access.path,
        from_host(host_->pread(access.lower->get(), buffer.subspan(filled), offset + filled))));
    if (got == 0)
      break;
    filled += got;
  }
  return filled;
}

std::shared_ptr<std::mutex> FsCore::stream_write_lock(const NodeTables::BlobWrite& stream) {
  auto locks = stream_write_locks_.lock();
  auto& entry = (*locks)[stream];
  if (!entry)
    entry = std::make_shared<std::mutex>();
  return entry;
}

FsResult<FsCore::OwnedBlob> FsCore::own_stream_blob(const NodeTables::BlobWrite& write) {
  for (;;) {
    std::optional<ContentId> shared;
    {
      auto tables = node_tables_->lock();
      const Node::File* file = QV_TRY(file_of(tables->get_mut(write.branch, write.node)));
      const auto entry = file->streams.find(write.stream);
      if (entry != file->streams.end() && entry->second.is_private) {
        tables->begin_blob_write(write, entry->second.blob);
        return OwnedBlob{entry->second.blob, entry->second.size};
      }
      if (entry != file->streams.end())
        shared = entry->second.blob;
    }
    // A stream written for the first time gets an empty blob; a blob a
    // snapshot or another node still holds is cloned first.
    const ContentId made = QV_TRY(shared ? storage_->clone_cow(*shared) : storage_->allocate({}));
    {
      auto tables = node_tables_->lock();
      StoredNode* node = tables->get_mut(write.branch, write.node);
      const Node::File* file = QV_TRY(file_of(node));
      const auto entry = file->streams.find(write.stream);
      const std::optional<ContentId> now =
          entry == file->streams.end() ? std::nullopt : std::optional(entry->second.blob);
      if (now == shared) {
        const std::uint64_t size = entry == file->streams.end() ? 0 : entry->second.size;
        node->set_stream(write.stream, Node::Stream{made, size, true});
        tables->begin_blob_write(write, made);
        return OwnedBlob{made, size};
      }
    }
    // Another step gave the stream a blob meanwhile: start over with it.
    static_cast<void>(storage_->release(made));
  }
}

namespace {

// Ends the registration of a blob write, however the write ends.
class BlobWriteScope {
 public:
  BlobWriteScope(Guarded<NodeTables>& tables, NodeTables::BlobWrite write)
      : tables_(tables), write_(std::move(write)) {}
  ~BlobWriteScope() { tables_.lock()->end_blob_write(write_); }
  BlobWriteScope(const BlobWriteScope&) = delete;
  BlobWriteScope& operator=(const BlobWriteScope&) = delete;

 private:
  Guarded<NodeTables>& tables_;
  NodeTables::BlobWrite write_;
};

}  // namespace

FsResult<std::size_t> FsCore::write(Pid pid, HandleId handle, std::uint64_t offset,
                                    std::string_view bytes) {
  // A handle that writes never reads a lower file in place.
  [[maybe_unused]] const auto [branch, node_id, stream, path, append, in_place] =
      QV_TRY(handles_.file_access(handle, true));
  const std::optional<User> writer = permissions_.enforcing() ? processes_.user(pid) : std::nullopt;
  if (!branches_.exists(processes_.branch_of(pid)))
    return std::unexpected(FsErrorKind::NotFound);

  const NodeTables::BlobWrite in_flight{branch, node_id, stream};
  const std::shared_ptr<std::mutex> stream_lock = stream_write_lock(in_flight);
  std::lock_guard serialised(*stream_lock);

  // The blob is made the stream's own and registered as being written in
  // one hold, so a snapshot taken while the bytes go in never shares it.
  const OwnedBlob owned = QV_TRY(own_stream_blob(in_flight));
  const BlobWriteScope registered(*node_tables_, in_flight);
  if (before_blob_write_)
    before_blob_write_(in_flight);
  const std::uint64_t at = append ? owned.size : offset;
  const std::size_t written = QV_TRY(naming(path, storage_->write(owned.blob, at, bytes)));
  {
    auto tables = node_tables_->lock();
    Node* node = tables->get_mut(branch, node_id);
    if (auto checked = file_of(node); !checked)
      return std::unexpected(checked.error());
    const auto entry = node->file()->streams.find(stream);
    if (entry == node->file()->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    entry->second.size = std::max(entry->second.size, at + written);
    stamp_modified(*node, current_time_components());
    if (writer)
      Permissions::clear_setid_bits_after_unprivileged_write(*node, writer->uid);
    Permissions::drop_file_capabilities(*node);
  }
  if (written > 0)
    emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return written;
}

FsResult<void> FsCore::close(Pid, HandleId handle) {
  const BranchId branch = QV_TRY(handles_.branch_of(handle));
  QV_TRY(handles_.close(handle, [&](BranchId in, NodeId node) {
    // The last handle of a node that lost its last name disposes of it.
    auto tables = node_tables_->lock();
    const Node* current = tables->get(in, node);
    if (current == nullptr || current->nlink == 0)
      tables->remove(in, node);
  }));
  if (!branches_.exists(branch))
    forget_retired_branch(branch);
  return {};
}

// ---- Truncation ------------------------------------------------------------------------------

FsResult<void> FsCore::truncate(Caller caller, std::string_view path, std::uint64_t size) {
  const BranchView view = resolver_.view(caller);
  const Resolved resolved = QV_TRY(naming(path, resolved_copying_up(view, path)));
  // Shortening or growing a file is writing to it.
  QV_TRY(naming(path, check_may_write(view, resolved.node)));
  return naming(path, truncate_resolved(view.branch, path, resolved.node, size));
}

FsResult<void> FsCore::truncate_resolved(BranchId branch, std::string_view path, NodeId node_id,
                                         std::uint64_t size) {
  {
    auto tables = node_tables_->lock();
    StoredNode* node = tables->get_mut(branch, node_id);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node::File* file = node->file();
    if (file == nullptr)
      return std::unexpected(FsErrorKind::InvalidArgument);
    if (const auto main = file->streams.find(Node::File::kMainStream);
        main != file->streams.end()) {
      Node::Stream stream = main->second;
      if (!stream.is_private) {
        stream.blob = QV_TRY(storage_->clone_cow(stream.blob));
        stream.is_private = true;
      }
      if (size != stream.size) {
        QV_TRY(storage_->truncate(stream.blob, size));
        stream.size = size;
      }
      node->set_stream(Node::File::kMainStream, stream);
    } else {
      const ContentId blob = QV_TRY(storage_->allocate({}));
      node->set_stream(Node::File::kMainStream, Node::Stream{blob, size, true});
    }
    stamp_modified(*node, current_time_components());
    Permissions::drop_file_capabilities(*node);
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

// ---- Kernel-offloaded I/O ----------------------------------------------------------------------

FsResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> FsCore::blockmap_file(
    BranchId branch, std::string_view path, std::uint64_t offset, std::uint64_t length,
    bool for_write) {
  const Resolved resolved = QV_TRY(naming(path, resolver_.resolve(branch, path, std::nullopt)));
  auto* device = storage::backend_as<device_allocator::DeviceAllocatorBackend>(*storage_);
  ContentId blob = 0;
  {
    auto tables = node_tables_->lock();
    StoredNode* writable = for_write ? tables->get_mut(branch, resolved.node) : nullptr;
    const Node* node = for_write ? writable : tables->get(branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (!node->is_regular_file())
      return std::unexpected(FsErrorKind::InvalidArgument);
    const auto main = node->file()->streams.find(Node::File::kMainStream);
    if (main == node->file()->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    if (for_write && !main->second.is_private) {
      const Node::Stream shared = main->second;
      writable->set_stream(
          Node::File::kMainStream,
          Node::Stream{QV_TRY(storage_->clone_cow(shared.blob)), shared.size, true});
    }
    if (for_write && device == nullptr) {
      std::uint64_t end = 0;
      if (__builtin_add_overflow(offset, length, &end))
        return std::unexpected(FsErrorKind::InvalidArgument);
      // Grow the blob to cover the range; a longer blob is left as it is.
      // Done in this hold, like every change of a blob outside `write`, so
      // a snapshot never catches it half made.
      std::array<char, 1> probe{};
      if (end > 0 && QV_TRY(storage_->read(main->second.blob, end - 1, probe)) == 0)
        QV_TRY(storage_->truncate(main->second.blob, end));
    }
    blob = main->second.blob;
  }
  // The kernel moves the bytes itself: the device backend says where.
  if (device != nullptr)
    return naming(path, device->blockmap_file(branch, blob, offset, length, for_write));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  const auto extent = storage_->get_physical_extent(blob);
  if (!extent || offset >= extent->second)
    return extents;
  std::uint64_t mapped = extent->second - offset;
  if (length != 0 && length < mapped)
    mapped = length;
  extents.emplace_back(extent->first + offset, mapped);
  return extents;
}

FsResult<void> FsCore::complete_io(BranchId branch, std::string_view path, std::uint64_t offset,
                                   std::uint64_t length, bool for_write) {
  if (!for_write)
    return {};
  const Resolved resolved = QV_TRY(naming(path, resolver_.resolve(branch, path, std::nullopt)));
  auto tables = node_tables_->lock();
  Node* node = tables->get_mut(branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_regular_file()) {
    if (const auto main = node->file()->streams.find(Node::File::kMainStream);
        main != node->file()->streams.end()) {
      main->second.size = std::max(main->second.size, offset + length);
      if (auto* device = storage::backend_as<device_allocator::DeviceAllocatorBackend>(*storage_))
        device->complete_io(main->second.blob, offset, length);
    }
  }
  stamp_modified(*node, current_time_components());
  Permissions::drop_file_capabilities(*node);
  return {};
}

}  // namespace quorvelfs_core::vfs
