/*
 * Keeps the open handles in one locked map and answers what opens, reads, writes, listings and
 * closes ask about them. insert charges the owner's share before it stores a handle, and close
 * gives the share back before it erases the entry. usage_mutex_ is taken here only while the lock
 * of handles_ is held, so the counts and the map change together and the two locks have one order.
 * A file handle with node 0 reads a lower file in place until adopt_node ties it to an upper node.
 */
#include "quorvelfs_core/vfs/handle_table.hpp"

#include <algorithm>

namespace quorvelfs_core::vfs {
namespace {

// An empty share list shares everything.
bool shares(const std::vector<ShareMode>& share, ShareMode mode) {
  return share.empty() || std::ranges::find(share, mode) != share.end();
}

// What a read or a write takes from the open file `handle` holds as `file`.
HandleTable::FileAccess access_to(const Handle& handle, const Handle::File& file) {
  // Node 0 means the handle has no upper node, and only then is the lower file passed on. With a
  // node set, the bytes come from the node's stream.
  return {.branch = handle.branch,
          .node = handle.node,
          .stream = file.options.stream.value_or(Node::File::kMainStream),
          .path = handle.path,
          .append = file.options.append,
          .lower = handle.node == 0 ? file.lower : nullptr};
}

}  // namespace

// Goes on past the first match, since several handles can be open on one node. close disposes of a
// node only through a handle flagged here.
bool mark_deleted(HandleMap& handles, BranchId branch, NodeId node) {
  bool marked = false;
  for (auto& [id, handle] : handles) {
    if (handle.node != node || handle.branch != branch)
      continue;
    std::visit([](auto& kind) { kind.deleted = true; }, handle.kind);
    marked = true;
  }
  return marked;
}

FsResult<void> HandleTable::insert(Handle handle) {
  auto handles = handles_.lock();
  {
    const std::lock_guard usage(usage_mutex_);
    // A refused charge returns before the map is touched, so a failed insert leaves nothing to
    // undo.
    if (auto taken = usage_.take(handle.owner, handle.holds_descriptor()); !taken)
      return std::unexpected(std::move(taken).error().at(handle.path));
  }
  const HandleId id = handle.id;
  handles->insert_or_assign(id, std::move(handle));
  return {};
}

std::size_t HandleTable::size() {
  return handles_.lock()->size();
}

FsResult<BranchId> HandleTable::branch_of(HandleId handle) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  return found->second.branch;
}

FsResult<HandleTable::FileAccess> HandleTable::file_access(HandleId handle, bool for_write) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end() || found->second.file() == nullptr)
    return std::unexpected(FsErrorKind::InvalidArgument);
  const Handle::File& file = *found->second.file();
  if (!(for_write ? file.options.write : file.options.read))
    return std::unexpected(FsErrorKind::AccessDenied);
  return access_to(found->second, file);
}

FsResult<HandleTable::FileAccess> HandleTable::opened_file(HandleId handle) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end() || found->second.file() == nullptr)
    return std::unexpected(FsErrorKind::InvalidArgument);
  const Handle::File& file = *found->second.file();
  return access_to(found->second, file);
}

// dispose runs with the handle lock still held, so no open can add a handle between the search for
// other holders and the disposal. Locks that dispose takes therefore come after this one.
FsResult<void> HandleTable::close(HandleId handle,
                                  const std::function<void(BranchId, NodeId)>& dispose) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  // Taken out now because the erase below ends the entry that found points to.
  const BranchId branch = found->second.branch;
  const NodeId node = found->second.node;
  const bool deleted = found->second.deleted();
  {
    const std::lock_guard usage(usage_mutex_);
    usage_.give_back(found->second.owner, found->second.holds_descriptor());
  }
  handles->erase(found);
  if (!deleted)
    return {};
  // The closed entry is already gone from the map, so a match here is another open handle, and the
  // node is left to that one's close.
  const bool still_open = std::ranges::any_of(*handles, [&](const auto& entry) {
    return entry.second.branch == branch && entry.second.node == node;
  });
  if (!still_open)
    dispose(branch, node);
  return {};
}

bool HandleTable::mark_deleted(BranchId branch, NodeId node) {
  return vfs::mark_deleted(*handles_.lock(), branch, node);
}

bool HandleTable::share_mode_conflicts(BranchId branch, NodeId node, const OpenOptions& options) {
  auto handles = handles_.lock();
  for (const auto& [id, handle] : *handles) {
    const Handle::File* file = handle.file();
    if (file == nullptr || file->deleted || handle.node != node || handle.branch != branch)
      continue;
    const OpenOptions& held = file->options;
    // The check runs both ways: what the new open wants against what the held one shares, then the
    // reverse. If a writer is open and a reader arrives sharing only Read, the fourth test refuses
    // the reader, even if the writer shares everything.
    if ((options.read && !shares(held.share, ShareMode::Read)) ||
        (options.write && !shares(held.share, ShareMode::Write)) ||
        (held.read && !shares(options.share, ShareMode::Read)) ||
        (held.write && !shares(options.share, ShareMode::Write))) {
      return true;
    }
  }
  return false;
}

void HandleTable::adopt_node(BranchId branch, NodeId node,
                             const std::function<bool(std::string_view path)>& matches) {
  auto handles = handles_.lock();
  for (auto& [id, handle] : *handles) {
    if (handle.branch == branch && handle.node == 0 && handle.file() != nullptr &&
        matches(handle.path)) {
      handle.node = node;
      // The descriptor is uncounted while the handle still has its lower file. The reset then
      // drops only the table's reference, and a read that already took the file through
      // file_access keeps it open.
      if (handle.holds_descriptor()) {
        const std::lock_guard usage(usage_mutex_);
        usage_.drop_descriptor(handle.owner);
      }
      handle.file()->lower.reset();
    }
  }
}

FsResult<std::optional<HandleTable::PendingListing>> HandleTable::pending_listing(HandleId handle) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  const auto* directory = std::get_if<Handle::Directory>(&found->second.kind);
  if (directory == nullptr)
    return std::unexpected(FsErrorKind::InvalidArgument);
  // Entries that are already there mean the listing has begun, and nullopt tells the caller it has
  // nothing to compute.
  if (directory->listing.entries)
    return std::nullopt;
  return PendingListing{directory->listing, found->second.node};
}

FsResult<std::optional<DirEntry>> HandleTable::next_entry(
    HandleId handle, std::optional<std::vector<DirEntry>> computed) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  auto* directory = std::get_if<Handle::Directory>(&found->second.kind);
  if (directory == nullptr)
    return std::unexpected(FsErrorKind::InvalidArgument);
  DirListing& listing = directory->listing;
  // The first computed list is kept and a later one ignored, so position stays valid for the list
  // it counts in. If nothing was computed, the listing is empty and ends at once.
  if (!listing.entries)
    listing.entries = std::move(computed).value_or(std::vector<DirEntry>{});
  if (listing.position >= listing.entries->size())
    return std::nullopt;
  return (*listing.entries)[listing.position++];
}

}  // namespace quorvelfs_core::vfs
