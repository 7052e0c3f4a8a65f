// The handle table and file I/O: opens, reads, writes, closes, truncation
// and the block maps of kernel-offloaded I/O.

#include <array>

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The key of the stream that file_access falls back to when an open names none, and the one that
// truncation and block maps work on.
const std::string kMainStream;

// The stream a file node keeps under `name`, after the kind checks every
// byte operation makes.
FsResult<Node::File*> file_of(Node* node) {
  // Null is tested first because the kind checks go through the pointer. Callers can thus pass the
  // result of a table lookup straight in.
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_dir())
    return std::unexpected(FsErrorKind::IsADirectory);
  if (node->is_link())
    return std::unexpected(FsErrorKind::InvalidArgument);
  return node->file();
}

void stamp_modified(Node& node, const Timespec& now) {
  // Both times get the same instant, seconds and nanoseconds alike, because a change of content is
  // also a change of the node.
  node.times[kModifyTime] = node.times[kChangeTime] = static_cast<std::int64_t>(now.seconds);
  node.nsecs[kModifyTime] = node.nsecs[kChangeTime] = now.nanoseconds;
}

}  // namespace

FsResult<void> FsCore::insert_handle(Handle handle) {
  auto handles = handles_.lock();
  // The limit is tested in the same hold that inserts. With one slot left, two opens at once
  // cannot both get in.
  if (handles->size() >= config_.limits.max_open_handles) {
    return std::unexpected(FsErrorKind::TooManyOpenFiles);
  }
  // The id is read before the move below gives the handle away.
  const HandleId id = handle.id;
  handles->insert_or_assign(id, std::move(handle));
  return {};
}

// Resolves in the caller's branch first and turns to the lower tree only on NotFound, so an upper
// node wins over a lower one and other errors are returned as they are. After the copy the path is
// resolved again, and the handle is made on the node found then.
FsResult<HandleId> FsCore::open(Pid pid, std::string_view path, const OpenOptions& options) {
  const BranchId branch = branch_for_process(pid);
  auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (!resolved && resolved.error() == FsErrorKind::NotFound && lower_ &&
      lower_visible_in_branch(branch, path)) {
    // A failed stat leaves resolved as it was, so the caller gets the first NotFound and not the
    // error of the stat.
    if (const auto lower = lower_->stat(path)) {
      // Whatever the options, the handle refers to an upper node; the
      // caller must first have the access it asks for on the lower object.
      QV_TRY(check_lower_access(pid, *lower, options));
      // Comes after the access check, so a caller who is refused causes no copy.
      QV_TRY(copy_up_from_lower_in_branch(branch, pid, path));
      resolved = resolve_path_impl(branch, path, user_for_process(pid));
    }
  }
  if (!resolved)
    return std::unexpected(resolved.error());
  QV_TRY(check_open(branch, pid, path, options, resolved->node, true));
  // The path kept in the handle is what write later puts in its Modified event. Without event
  // tracking an empty one is stored.
  return make_file_handle(branch, pid, config_.track_events ? std::string(path) : std::string(),
                          options, resolved->node);
}

// Like open, but for a branch the caller names and not the one its process is in. It also keeps
// the path in every case, leaves the permission decision unlogged and prepares the node for
// writing at open time.
FsResult<HandleId> FsCore::open_in_branch(BranchId branch, Pid pid, std::string_view path,
                                          const OpenOptions& options) {
  auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (!resolved && resolved.error() == FsErrorKind::NotFound && lower_ &&
      lower_visible_in_branch(branch, path)) {
    // Unlike in open, an error from the stat is passed on to the caller here.
    QV_TRY(check_lower_access(pid, QV_TRY(lower_->stat(path)), options));
    // The branch is passed down rather than bound to the whole process, so
    // the caller's other threads keep working in their own branch meanwhile.
    QV_TRY(copy_up_from_lower_in_branch(branch, pid, path));
    resolved = resolve_path_impl(branch, path, user_for_process(pid));
  }
  if (!resolved)
    return std::unexpected(resolved.error());
  QV_TRY(check_open(branch, pid, path, options, resolved->node, false));
  // Any of the three options can change the content, so each of them triggers the preparation. It
  // waits until check_open has passed, so a refused open does not cause it.
  if (options.write || options.append || options.truncate) {
    QV_TRY(eager_upperize_for_write(branch, resolved->node));
  }
  return make_file_handle(branch, pid, std::string(path), options, resolved->node);
}

FsResult<void> FsCore::check_lower_access(Pid pid, const Attributes& lower,
                                          const OpenOptions& options) {
  if (!enforcing())
    return {};
  const std::optional<User> user = user_for_process(pid);
  if (!user)
    return std::unexpected(FsErrorKind::AccessDenied);
  // A temporary node carrying the lower object's mode and owner lets the check for upper nodes
  // decide for lower ones too. It is never put in a table.
  Node as_owned;
  as_owned.mode = lower.mode;
  as_owned.uid = lower.uid;
  as_owned.gid = lower.gid;
  if (!allowed_for_user(as_owned, *user, options.read, options.write, false))
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<HandleId> FsCore::open_by_id(Pid pid, NodeId node, const OpenOptions& options) {
  const BranchId branch = branch_for_process(pid);
  // Tells a missing node apart from one without a path: the first is an error, the second is
  // opened under the placeholder path below.
  if (!get_node_clone(branch, node))
    return std::unexpected(FsErrorKind::NotFound);
  std::string path = path_for_node(pid, node).value_or("/unknown");
  // Opening by id is still an open: the same permission check applies.
  QV_TRY(check_open(branch, pid, path, options, node, true));
  return make_file_handle(branch, pid, std::move(path), options, node);
}

// Permissions come first and share modes second. The share check applies even when permissions are
// not enforced or the user bypasses them.
FsResult<void> FsCore::check_open(BranchId branch, Pid pid, std::string_view path,
                                  const OpenOptions& options, NodeId node, bool log_decision) {
  if (enforcing()) {
    const std::optional<User> user = user_for_process(pid);
    if (!user)
      return std::unexpected(FsErrorKind::AccessDenied);
    // This hold ends with the enforcing block, so the node tables are free again before the share
    // modes are looked at.
    auto tables = node_tables_->lock();
    const Node* found = tables->get(branch, node);
    if (found == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (!bypasses(*user)) {
      const auto [read, write, exec] = class_grants(*found, *user);
      // A right that was not asked for counts as allowed. A read-only open of a file that grants
      // the user read but not write gives allow_read true by the grant and allow_write true
      // because options.write is false, so it passes.
      const bool allow_read = !options.read || read;
      const bool allow_write = !options.write || write;
      const bool decision = allow_read && allow_write;
      if (log_decision) {
        log_permission_event("open", path, *found, *user, options.read, options.write, false,
                             allow_read, allow_write, true, decision);
      }
      if (!decision)
        return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  if (share_mode_conflicts(branch, node, options)) {
    return std::unexpected(FsErrorKind::AccessDenied);
  }
  return {};
}

FsResult<HandleId> FsCore::make_file_handle(BranchId branch, Pid pid, std::string path,
                                            const OpenOptions& options, NodeId node) {
  Handle handle;
  handle.id = next_handle_id();
  handle.pid = pid;
  handle.branch = branch;
  handle.node = node;
  handle.path = std::move(path);
  handle.kind = Handle::File{options, false};
  const HandleId id = handle.id;
  QV_TRY(insert_handle(std::move(handle)));
  return id;
}

// Checks that the handle is an open file with the wanted direction, then returns what the caller
// needs by value. read and write can so do their I/O without holding the handle lock.
FsResult<FsCore::FileAccess> FsCore::file_access(HandleId handle, bool for_write) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end() || found->second.file() == nullptr) {
    return std::unexpected(FsErrorKind::InvalidArgument);
  }
  const Handle::File& file = *found->second.file();
  if (!(for_write ? file.options.write : file.options.read))
    return std::unexpected(FsErrorKind::AccessDenied);
  return FileAccess{found->second.branch, found->second.node,
                    file.options.stream.value_or(kMainStream), found->second.path,
                    file.options.append};
}

FsResult<std::size_t> FsCore::read(Pid, HandleId handle, std::uint64_t offset,
                                   std::span<char> buffer) {
  const FileAccess access = QV_TRY(file_access(handle, false));
  ContentId blob = 0;
  {
    auto tables = node_tables_->lock();
    Node::File* file = QV_TRY(file_of(const_cast<Node*>(tables->get(access.branch, access.node))));
    const auto entry = file->streams.find(access.stream);
    if (entry == file->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    // Only the blob's id leaves the hold. The bytes are read with the tables unlocked, so a slow
    // read does not hold up other work on the nodes.
    blob = entry->second.blob;
  }
  return storage_->read(blob, offset, buffer);
}

// Makes the mutex on first use. It is shared, so a writer keeps it alive by its own pointer, and
// the map's lock is held only for the lookup, not while waiting for another writer.
std::shared_ptr<std::mutex> FsCore::stream_write_lock(BranchId branch, NodeId node,
                                                      const std::string& stream) {
  auto locks = stream_write_locks_.lock();
  auto& entry = (*locks)[StreamKey{branch, node, stream}];
  if (!entry)
    entry = std::make_shared<std::mutex>();
  return entry;
}

// Returns a blob that belongs to this stream alone and is already registered as being written. The
// caller must end that registration, which write does through BlobWriteScope. Cloning and
// allocating happen between two holds of the tables, so the second hold has to check that the
// stream is still as the first one saw it.
FsResult<FsCore::OwnedBlob> FsCore::own_stream_blob(const NodeTables::BlobWrite& write) {
  for (;;) {
    std::optional<ContentId> shared;
    {
      auto tables = node_tables_->lock();
      Node::File* file = QV_TRY(file_of(tables->get_mut(write.branch, write.node)));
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
      // Equal also when both are empty, meaning the stream still does not exist. Say the first
      // hold saw blob 7 and the clone is 9: if the stream still has 7, then 9 replaces it, but if
      // it now has 8, then 9 is released and the loop starts again from 8.
      if (now == shared) {
        // The size is read again in this hold and not remembered from the first, since it may have
        // changed while the tables were unlocked.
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

FsCore::BlobWriteScope::~BlobWriteScope() {
  tables_.lock()->end_blob_write(write_);
}

FsResult<std::size_t> FsCore::write(Pid pid, HandleId handle, std::uint64_t offset,
                                    std::string_view bytes) {
  const auto [branch, node_id, stream, path, append] = QV_TRY(file_access(handle, true));
  const std::optional<User> writer = enforcing() ? user_for_process(pid) : std::nullopt;
  if (!branch_exists(branch_for_process(pid)))
    return std::unexpected(FsErrorKind::NotFound);

  // Writers of one stream take turns from here to the return. Without that, two appends could read
  // the same size and put their bytes in the same place.
  const std::shared_ptr<std::mutex> stream_lock = stream_write_lock(branch, node_id, stream);
  std::lock_guard serialised(*stream_lock);

  // The blob is made the stream's own and registered as being written in
  // one hold, so a snapshot taken while the bytes go in never shares it.
  const NodeTables::BlobWrite in_flight{branch, node_id, stream};
  const OwnedBlob owned = QV_TRY(own_stream_blob(in_flight));
  // Declared after the lock guard, so it is destroyed first: the registration ends before the next
  // writer of this stream can begin its own. It also covers the early returns below.
  const BlobWriteScope registered(*node_tables_, in_flight);
  // An append ignores the caller's offset. With a size of 100 and 20 bytes to add, the write goes
  // to 100 and the size becomes 120.
  const std::uint64_t at = append ? owned.size : offset;
  const std::size_t written = QV_TRY(storage_->write(owned.blob, at, bytes));
  {
    auto tables = node_tables_->lock();
    // The node is looked up afresh because the tables were unlocked while the bytes went in, and
    // node or stream may be gone by now.
    Node* node = tables->get_mut(branch, node_id);
    Node::File* file = QV_TRY(file_of(node));
    const auto entry = file->streams.find(stream);
    if (entry == file->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    // A write inside the file must not shorten it: 20 bytes at offset 10 of a 100-byte stream end
    // at 30, and the size stays 100.
    entry->second.size = std::max(entry->second.size, at + written);
    stamp_modified(*node, current_time_components());
    if (writer)
      clear_setid_bits_after_unprivileged_write(*node, writer->uid);
  }
  if (written > 0)
    emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return written;
}

// The handle lock is held to the end, so no new handle can appear between the search for other
// holders and the removal. The node tables are locked after it, and code that needs both must keep
// that order.
FsResult<void> FsCore::close(Pid, HandleId handle) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  const BranchId branch = found->second.branch;
  const NodeId node = found->second.node;
  const bool deleted = found->second.deleted();
  handles->erase(found);
  if (!deleted)
    return {};
  for (const auto& [id, other] : *handles) {
    if (other.branch == branch && other.node == node)
      return {};
  }
  // The last handle of a node that lost its last name disposes of it.
  auto tables = node_tables_->lock();
  const Node* current = tables->get(branch, node);
  // The link count is read again under the tables' lock, so a node that still has a name is kept
  // although the handle was marked deleted.
  if (current == nullptr || current->nlink == 0)
    tables->remove(branch, node);
  return {};
}

FsResult<void> FsCore::check_may_write(BranchId branch, Pid pid, NodeId node) {
  if (!enforcing())
    return {};
  const std::optional<User> user = user_for_process(pid);
  if (!user)
    return std::unexpected(FsErrorKind::AccessDenied);
  const std::optional<Node> found = get_node_clone(branch, node);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  if (!allowed_for_user(*found, *user, false, true, false)) {
    return std::unexpected(FsErrorKind::AccessDenied);
  }
  return {};
}

FsResult<void> FsCore::truncate(Pid pid, std::string_view path, std::uint64_t size) {
  const BranchId branch = branch_for_process(pid);
  // Must come before the resolve, so that a file found only in the lower tree has an upper node to
  // shorten.
  QV_TRY(ensure_overlay_copy_up(pid, path));
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user_for_process(pid)));
  // Shortening or growing a file is writing to it.
  QV_TRY(check_may_write(branch, pid, resolved.node));
  return truncate_resolved(branch, path, resolved.node, size);
}

FsResult<void> FsCore::truncate_in_branch(BranchId branch, Pid pid, std::string_view path,
                                          std::uint64_t size) {
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user_for_process(pid)));
  QV_TRY(check_may_write(branch, pid, resolved.node));
  return truncate_resolved(branch, path, resolved.node, size);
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
    if (const auto main = file->streams.find(kMainStream); main != file->streams.end()) {
      // The changes are made on a copy of the stream record and stored at the end. If the clone or
      // the storage's truncate fails, the node keeps its old record.
      Node::Stream stream = main->second;
      if (!stream.is_private) {
        stream.blob = QV_TRY(storage_->clone_cow(stream.blob));
        stream.is_private = true;
      }
      // An unchanged size spares the storage call, but the times below are still stamped and the
      // event is still sent.
      if (size != stream.size) {
        QV_TRY(storage_->truncate(stream.blob, size));
        stream.size = size;
      }
      node->set_stream(kMainStream, stream);
    } else {
      const ContentId blob = QV_TRY(storage_->allocate({}));
      node->set_stream(kMainStream, Node::Stream{blob, size, true});
    }
    stamp_modified(*node, current_time_components());
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> FsCore::blockmap_file(
    BranchId branch, std::string_view path, std::uint64_t offset, std::uint64_t length,
    bool for_write) {
  // Resolved without a user, so the caller's identity plays no part in the lookup. complete_io
  // does the same.
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, std::nullopt));
  ContentId blob = 0;
  {
    auto tables = node_tables_->lock();
    StoredNode* writable = for_write ? tables->get_mut(branch, resolved.node) : nullptr;
    const Node* node = for_write ? writable : tables->get(branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (!node->is_regular_file())
      return std::unexpected(FsErrorKind::InvalidArgument);
    const auto main = node->file()->streams.find(kMainStream);
    if (main == node->file()->streams.end())
      return std::unexpected(FsErrorKind::NotFound);
    if (for_write) {
      // The caller gets physical positions to write to, which bypasses write and its cloning. A
      // shared blob must therefore be replaced by a private one first, or the bytes would also
      // show up for its other holders.
      if (!main->second.is_private) {
        const Node::Stream shared = main->second;
        writable->set_stream(
            kMainStream, Node::Stream{QV_TRY(storage_->clone_cow(shared.blob)), shared.size, true});
      }
      std::uint64_t end = 0;
      if (__builtin_add_overflow(offset, length, &end)) {
        return std::unexpected(FsErrorKind::InvalidArgument);
      }
      // Grow the blob to cover the range; a longer blob is left as it is.
      // Done in this hold, like every change of a blob outside `write`, so
      // a snapshot never catches it half made.
      std::array<char, 1> probe{};
      // Reading the last byte of the range tells whether the blob reaches that far. For offset
      // 4096 and length 4096, end is 8192 and byte 8191 is probed; zero bytes read means the blob
      // is shorter, and it is grown to 8192. An end of 0 has no last byte to probe.
      if (end > 0 && QV_TRY(storage_->read(main->second.blob, end - 1, probe)) == 0) {
        QV_TRY(storage_->truncate(main->second.blob, end));
      }
    }
    blob = main->second.blob;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  const auto extent = storage_->get_physical_extent(blob);
  // A blob without a physical extent, or an offset at or past its end, gives an empty list and not
  // an error.
  if (!extent || offset >= extent->second)
    return extents;
  // For an extent of 10000 bytes at 1000000, offset 4096 leaves 5904 bytes. A length of 4096 cuts
  // that to 4096, giving the pair 1004096 and 4096, while a length of 0 maps all 5904.
  std::uint64_t mapped = extent->second - offset;
  if (length != 0 && length < mapped)
    mapped = length;
  extents.emplace_back(extent->first + offset, mapped);
  return extents;
}

FsResult<void> FsCore::complete_io(BranchId branch, std::string_view path, std::uint64_t offset,
                                   std::uint64_t length, bool for_write) {
  // A finished read changes neither size nor times.
  if (!for_write)
    return {};
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, std::nullopt));
  auto tables = node_tables_->lock();
  Node* node = tables->get_mut(branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_regular_file()) {
    if (const auto main = node->file()->streams.find(kMainStream);
        main != node->file()->streams.end()) {
      // blockmap_file grows the blob but not the recorded size, which moves only here, once the
      // bytes are in. A size of 5000 with 4096 bytes done at 4096 becomes 8192; I/O that ends
      // inside the file leaves it alone.
      main->second.size = std::max(main->second.size, offset + length);
    }
  }
  stamp_modified(*node, current_time_components());
  return {};
}

}  // namespace quorvelfs_core::vfs
