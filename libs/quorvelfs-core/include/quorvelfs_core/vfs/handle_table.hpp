#pragma once
// The engine's open handles: open files and directory listings, their ids,
// each user's share of them (handle_shares.hpp), and the share-mode rule
// between them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/caller.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle.hpp"
#include "quorvelfs_core/vfs/handle_shares.hpp"

namespace quorvelfs_core::vfs {

using HandleMap = std::map<HandleId, Handle>;

// Marks every handle on `node` in `branch` deleted; true when one matched.
// Node ids are unique across branches, but a branch made from a snapshot
// shares them with it: only handles of this branch lose their node.
bool mark_deleted(HandleMap& handles, BranchId branch, NodeId node);

class HandleTable {
 public:
  explicit HandleTable(HandleShares shares) : usage_(shares) {}

  // Ids rise from 1 and are never reused.
  HandleId next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  // Adds a complete handle; TooManyOpenFiles once its owner's share is
  // taken (the error names the handle's path, when it has one).
  FsResult<void> insert(Handle handle);
  [[nodiscard]] std::size_t size();
  // The branch a handle was opened in; InvalidArgument for no such handle.
  FsResult<BranchId> branch_of(HandleId handle);

  // What a read or a write takes from a file handle, under one hold:
  // InvalidArgument for no open file by that id, AccessDenied when it was
  // not opened for the access asked.
  struct FileAccess {
    BranchId branch;
    NodeId node = 0;
    std::string stream;
    std::string path;
    bool append = false;
    // The lower file read in place while the handle has no node.
    std::shared_ptr<const qv_base::UniqueFd> lower;
  };
  FsResult<FileAccess> file_access(HandleId handle, bool for_write);
  // The file an open handle holds, whatever access it was opened with:
  // InvalidArgument for no open file by that id.
  FsResult<FileAccess> opened_file(HandleId handle);

  // Removes a handle (InvalidArgument when there is none). When its node
  // lost its last name while open and no other handle of that branch holds
  // it, `dispose` runs with the table still held, so no open can slip in.
  FsResult<void> close(HandleId handle, const std::function<void(BranchId, NodeId)>& dispose);

  bool mark_deleted(BranchId branch, NodeId node);
  // Whether an open with `options` conflicts with a handle already open on
  // the node in that branch.
  [[nodiscard]] bool share_mode_conflicts(BranchId branch, NodeId node, const OpenOptions& options);
  // Gives every file handle of `branch` without a node whose path `matches`
  // the node it now has (a lower file read in place is read from its copy
  // from then on).
  void adopt_node(BranchId branch, NodeId node,
                  const std::function<bool(std::string_view path)>& matches);

  // The listing state of a directory handle, when it is not read yet.
  struct PendingListing {
    DirListing listing;
    NodeId node = 0;
  };
  FsResult<std::optional<PendingListing>> pending_listing(HandleId handle);
  // Stores a listing computed for the handle (unless one was stored
  // meanwhile) and answers its next entry.
  FsResult<std::optional<DirEntry>> next_entry(HandleId handle,
                                               std::optional<std::vector<DirEntry>> computed);

  // The table itself, for a step that must hold it around a node-table
  // change (the handle table is always taken first).
  [[nodiscard]] Guarded<HandleMap>::Locked lock() { return handles_.lock(); }

 private:
  Guarded<HandleMap> handles_;
  // Taken only inside a hold of `handles_`, after it.
  std::mutex usage_mutex_;
  HandleUsage usage_;
  std::atomic<HandleId> next_id_{1};
};

}  // namespace quorvelfs_core::vfs
