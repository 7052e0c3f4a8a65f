#pragma once
// Bringing objects of the read-only lower layer into a branch's upper tree
// before they change, move or gain a sibling: a node of the right kind with
// the lower object's content, mode, owner and times. While mirroring, an
// object that moves becomes a real host object in the backstore tree that
// interposed processes use, and the branch gets a node that refers to it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/vfs/handle_table.hpp"
#include "quorvelfs_core/vfs/host_interposer.hpp"
#include "quorvelfs_core/vfs/read_copies.hpp"
#include "quorvelfs_core/vfs/resolver.hpp"
#include "quorvelfs_core/vfs/upper_tree.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

class CopyUp {
 public:
  CopyUp(const FsConfig& config, Resolver& resolver, UpperTree& tree, HostInterposer& interposer,
         HandleTable& handles, Guarded<NodeTables>& tables,
         const std::shared_ptr<storage::StorageBackend>& storage,
         std::shared_ptr<qv_platform::HostCalls> host)
      : config_(config),
        resolver_(resolver),
        tree_(tree),
        interposer_(interposer),
        handles_(handles),
        tables_(tables),
        storage_(storage),
        host_(std::move(host)) {}

  // Copies the lower object at `path` (and first its missing ancestors)
  // into the view's branch. The copy keeps the lower owner while
  // permissions are enforced and belongs to its caller otherwise.
  FsResult<void> from_lower(const BranchView& view, std::string_view path);
  // The same, with the lower object's status the caller has just read.
  FsResult<void> from_lower(const BranchView& view, std::string_view path, const Attributes& lower);
  // The same for an open that only reads an object that is not read in
  // place (a FIFO, device or socket): the copy, and each ancestor
  // copied up to hold it, is remembered as made, so that another lower
  // tree can take its place (drop_read_copies).
  FsResult<void> for_reading(const BranchView& view, std::string_view path,
                             const Attributes& lower);
  // Before the volume shows another lower tree: takes away the copies made
  // only to read that nobody has changed since (ReadCopies).
  void drop_read_copies();
  // Copies up a path that only the lower layer has (nothing while the
  // overlay is off); a refused resolution is returned.
  FsResult<void> ensure(const BranchView& view, std::string_view path);
  // The same, then the path resolved: what an upper path names is found
  // in one walk, and only a copy-up walks again.
  FsResult<Resolved> ensure_resolved(const BranchView& view, std::string_view path);
  // Copies up a lower-only object for a step that changes it in place, and
  // hands its node to file handles opened on it before it had one.
  FsResult<void> lower_object(const BranchView& view, std::string_view path);
  // Copies up an object about to be moved: into the backstore tree while
  // mirroring (a link stays an engine node), else as `from_lower` does.
  FsResult<void> for_move(const BranchView& view, std::string_view path);
  // Copies up every lower object below a directory about to be moved, so the
  // move takes them along; the directory then hides its lower contents.
  FsResult<void> materialize_lower_tree(const BranchView& view, std::string_view directory);

  // Gives an object that already exists on the host (in the lower layer or
  // the backstore tree) a node at `path` in the view's branch: missing
  // parents are registered first from the lower layer or the backstore, the
  // node is built from `attributes` with no content of its own (its bytes
  // stay on the host) and linked under the last name of `host_path`. A node
  // already there of the same kind is kept and its id returned.
  FsResult<NodeId> register_host_node(const BranchView& view, std::string_view path,
                                      std::string_view host_path, const Attributes& attributes,
                                      std::optional<std::uint64_t> host_identity);
  // The same for a lower object, with the lower layer's identity of
  // `volume_path` where it offers one.
  FsResult<NodeId> register_lower_node(const BranchView& view, std::string_view path,
                                       std::string_view volume_path, const Attributes& lower);
  // Makes a node of an object an interposed process left in the backstore
  // tree, when no other layer has the path; its attributes, or none.
  std::optional<Attributes> reconcile_backstore_entry(const BranchView& view,
                                                      std::string_view path);
  // Gives every stream of a node a blob of its own before a write.
  FsResult<void> eager_upperize_for_write(BranchId branch, NodeId node);

 private:
  // Copies the lower object at `path` into the upper directory `parent`;
  // the copy's node.
  FsResult<NodeId> copy_into(const BranchView& view, std::string_view path, const Attributes& lower,
                             NodeId parent);
  // Hands the copy just made at `path` to the file handles that read the
  // lower file in place until then.
  void adopt_readers_in_place(BranchId branch, std::string_view path, NodeId copy);
  // Copies up what a resolution that `missed` leaves to the lower layer.
  FsResult<void> copy_up_after_miss(const BranchView& view, std::string_view path,
                                    const FsError& missed);

  const FsConfig& config_;
  Resolver& resolver_;
  UpperTree& tree_;
  HostInterposer& interposer_;
  HandleTable& handles_;
  Guarded<NodeTables>& tables_;
  const std::shared_ptr<storage::StorageBackend>& storage_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  ReadCopies read_copies_;
};

}  // namespace quorvelfs_core::vfs
