#pragma once
// Every node record of an engine, one table per scope (branch or snapshot),
// with the record of which branch nodes changed since the last commit.
//
// Tables share structure and node records: copying a table (a snapshot of a
// branch, a branch from a snapshot) is O(1), and a node still held by another
// table is copied before it changes. Not synchronised: the engine keeps one
// `NodeTables` behind its node-tables mutex.

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/persistent_map.hpp"
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core {

// The live table of a branch or the frozen table of a snapshot.
class Scope {
 public:
  static Scope branch(BranchId id) { return Scope(id); }
  static Scope snapshot(SnapshotId id) { return Scope(id); }

  [[nodiscard]] const BranchId* branch_id() const { return std::get_if<BranchId>(&id_); }
  [[nodiscard]] const SnapshotId* snapshot_id() const { return std::get_if<SnapshotId>(&id_); }
  // "b:" plus 16 hex digits or "s:" plus 32, as the store writes it.
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const Scope&, const Scope&) = default;

 private:
  explicit Scope(std::variant<BranchId, SnapshotId> id) : id_(id) {}
  std::variant<BranchId, SnapshotId> id_;
};

// The bytes a node keeps besides its streams' contents: extended attribute
// names and values, access lists and a link's target. They live in memory
// with the node, so they are charged against the volume as file bytes are.
[[nodiscard]] std::uint64_t metadata_bytes(const Node& node);

// How many stored nodes hold each content blob. A blob that no stored node
// holds any more (no table of a branch or snapshot, and so no open handle,
// which keeps its node in a table) is handed to the release function.
// Also the sum of the metadata bytes of every stored node: a node shared by
// several tables is counted once, as its blobs are.
class BlobHolds {
 public:
  explicit BlobHolds(std::function<void(ContentId)> release) : release_(std::move(release)) {}

  void hold(ContentId blob);
  // A blob dropped by its last holder is released at once; dropping a blob
  // that nothing was counted for does nothing.
  void drop(ContentId blob);
  [[nodiscard]] std::size_t holders(ContentId blob) const;
  // Whether any stored node holds any blob.
  [[nodiscard]] bool any() const;

  void add_metadata(std::uint64_t bytes) { metadata_ += bytes; }
  void drop_metadata(std::uint64_t bytes) { metadata_ -= bytes; }
  [[nodiscard]] std::uint64_t metadata() const { return metadata_; }

 private:
  std::atomic<std::uint64_t> metadata_ = 0;
  mutable std::mutex mutex_;
  std::unordered_map<ContentId, std::size_t> counts_;
  std::function<void(ContentId)> release_;
};

// A node as a table stores it: for as long as it lives it holds the blobs
// of its streams. Tables share stored nodes; a stored node is changed only
// while one table holds it (NodeTables::get_mut), and its streams' blobs
// only through `set_stream`, which moves the hold along.
class StoredNode final : public Node {
 public:
  StoredNode(Node node, std::shared_ptr<BlobHolds> holds);
  ~StoredNode();
  StoredNode(const StoredNode&) = delete;
  StoredNode& operator=(const StoredNode&) = delete;

  // Sets stream `name` (adding it when missing) and its hold.
  void set_stream(const std::string& name, Stream stream);
  // Counts the node's metadata bytes anew after a change to them; until
  // then the node stays charged what it was.
  void recharge();

 private:
  std::shared_ptr<BlobHolds> holds_;
  std::vector<ContentId> held_;  // the blobs counted for this node
  std::uint64_t charged_ = 0;    // the metadata bytes counted for this node
};

using NodeTable = PersistentMap<std::shared_ptr<StoredNode>>;

class NodeTables {
 public:
  // `release` receives each blob no stored node holds any more, while the
  // tables are locked; none keeps every blob.
  explicit NodeTables(std::function<void(ContentId)> release = {});

  // One changed node of a branch; no node means it no longer exists there.
  struct Change {
    BranchId branch;
    NodeId id = 0;
    std::optional<Node> node;
  };

  // Snapshot and branch operations add and remove scopes here directly.
  std::map<Scope, NodeTable> tables;
  // Blobs that a node of a branch stopped referencing since the last commit;
  // filled only while tracking is on. The committer takes them separately.
  std::vector<std::pair<BranchId, ContentId>> released;

  // Switches change tracking on; there is no way back.
  void enable_tracking();
  [[nodiscard]] bool tracking() const { return dirty_.has_value(); }

  // The node, valid until the tables next change; null when missing.
  [[nodiscard]] const Node* get(BranchId branch, NodeId id) const;
  // The same in a table found once, for a walk that asks for many nodes.
  [[nodiscard]] static const Node* get(const NodeTable& table, NodeId id);
  void mark(BranchId branch, NodeId id);
  // Stores `node` under `id`, creating the branch table when missing; returns
  // the node it replaced.
  std::optional<Node> insert(BranchId branch, NodeId id, Node node);
  // The node made exclusive to this branch (copied when another table still
  // holds it, with its streams no longer private); null when missing. Marks
  // the node as changed as soon as access is granted.
  [[nodiscard]] StoredNode* get_mut(BranchId branch, NodeId id);
  std::optional<Node> remove(BranchId branch, NodeId id);
  // Whether some branch has changed nodes waiting for a commit.
  [[nodiscard]] bool has_dirty_nodes() const;
  // Takes the recorded changes of one branch, or of all when `only` is none.
  std::vector<Change> drain_changes(std::optional<BranchId> only);

  // Drops everything kept for a deleted branch: its table, its dirty set and
  // its released blobs.
  void forget_branch(BranchId branch);
  // Keeps a deleted branch's table for the files still open in it, until
  // `forget_branch`, but nothing a commit would write back: its dirty set and
  // released blobs go, and its later changes are not recorded.
  void retire_branch(BranchId branch);

  // Bytes are written into a blob outside the lock. While such a write is in
  // flight its blob is registered here, so that a snapshot taken meanwhile
  // does not share it (below). A stream has at most one write in flight.
  struct BlobWrite {
    BranchId branch;
    NodeId node = 0;
    std::string stream;
    auto operator<=>(const BlobWrite&) const = default;
  };
  void begin_blob_write(const BlobWrite& write, ContentId blob);
  void end_blob_write(const BlobWrite& write);

  // A node the snapshot holds a copy of its own because a write was in
  // flight on one of its blobs: the branch's node still names the blob being
  // written, the snapshot's names the clone.
  struct PrivateCopy {
    NodeId id = 0;
    Node branch_node;
    Node snapshot_node;
  };
  // Stores a constant-time copy of the branch's table as the snapshot's. A
  // blob with a write in flight is not shared: the snapshot's node gets the
  // clone `clone` makes of it now, so the write never reaches the snapshot.
  // Answers those private copies, one per node; NotFound when the branch
  // has no table.
  using CloneBlob = std::function<FsResult<ContentId>(ContentId)>;
  FsResult<std::vector<PrivateCopy>> copy_branch_to_snapshot(BranchId branch,
                                                             const SnapshotId& snapshot,
                                                             const CloneBlob& clone);
  // Stores a constant-time copy of the snapshot's table as the new branch's;
  // NotFound when the snapshot has no table.
  FsResult<void> copy_snapshot_to_branch(const SnapshotId& snapshot, BranchId branch);

  // A node as these tables keep it, holding its blobs from now on; a loader
  // builds whole tables of them.
  [[nodiscard]] std::shared_ptr<StoredNode> make_stored(Node node) const;

  // Whether any node of any scope holds a content blob.
  [[nodiscard]] bool holds_any_blob() const { return holds_->any(); }
  // The metadata bytes of every stored node of every scope.
  [[nodiscard]] std::uint64_t metadata_bytes() const { return holds_->metadata(); }

  [[nodiscard]] NodeTable* branch_table(BranchId branch);
  [[nodiscard]] const NodeTable* branch_table(BranchId branch) const;

  // A copy of the branch's table for a view read without the lock
  // (table_view.hpp), or none when the branch has no table. A node a view
  // shares is copied before it changes, as for a snapshot; but a view reads
  // no stream's bytes, so the copy keeps its streams private unless a table
  // holds the node too.
  [[nodiscard]] std::optional<NodeTable> open_view(BranchId branch);
  // Lets the copy `open_view` gave go; what it alone still held goes now,
  // with the tables locked.
  void close_view(NodeTable&& view);

 private:
  void release_blobs(BranchId branch, const Node& replaced, const Node* replacement);
  // Whether a table other than the branch's holds `node` under `id`.
  [[nodiscard]] bool held_by_another_table(BranchId branch, NodeId id,
                                           const StoredNode* node) const;

  std::shared_ptr<BlobHolds> holds_;

  std::optional<std::map<BranchId, std::set<NodeId>>> dirty_;
  std::set<BranchId> retired_;
  std::map<BlobWrite, ContentId> blob_writes_;
  std::size_t views_open_ = 0;
};

}  // namespace quorvelfs_core
