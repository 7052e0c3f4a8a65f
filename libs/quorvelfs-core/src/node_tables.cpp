/*
 * Keeps one table of nodes for each branch and snapshot, and counts which content blobs the nodes
 * use. Tables share stored nodes, so copying a branch is cheap and `get_mut` copies a node only
 * when someone else holds it too. Each stored node holds its blobs in `BlobHolds`, which calls the
 * release function once the last hold goes. With tracking on, changes are also marked per branch
 * until `drain_changes` takes them. The tables do no locking themselves: the caller must hold the
 * engine's node-tables mutex.
 */
#include "quorvelfs_core/node_tables.hpp"

#include <algorithm>

#include "qv_base/try.hpp"

namespace quorvelfs_core {
namespace {

// The node by value; the stored node keeps holding its blobs until it goes.
Node value_of(const std::shared_ptr<StoredNode>& stored) {
  return *stored;
}

}  // namespace

std::uint64_t metadata_bytes(const Node& node) {
  std::uint64_t bytes = 0;
  // Extended attributes count with name and value, access lists without their tag. File contents
  // are not counted.
  for (const auto& [name, value] : node.xattrs)
    bytes += name.size() + value.size();
  for (const auto& [tag, acl] : node.acls)
    bytes += acl.size();
  if (const Node::Link* link = node.link())
    bytes += link->target.size();
  return bytes;
}

void BlobHolds::hold(ContentId blob) {
  std::lock_guard lock(mutex_);
  ++counts_[blob];
}

bool BlobHolds::any() const {
  std::lock_guard lock(mutex_);
  // `drop` erases a count that reaches zero, so an empty map means that nothing is held.
  return !counts_.empty();
}

void BlobHolds::drop(ContentId blob) {
  {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(blob);
    if (found == counts_.end())
      return;
    if (--found->second > 0)
      return;
    counts_.erase(found);
  }
  // Called after the lock is gone, so the release function may use this object again without a
  // deadlock.
  if (release_)
    release_(blob);
}

std::size_t BlobHolds::holders(ContentId blob) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(blob);
  return found == counts_.end() ? 0 : found->second;
}

StoredNode::StoredNode(Node node, std::shared_ptr<BlobHolds> holds)
    : Node(std::move(node)), holds_(std::move(holds)) {
  // One hold for each stream, noted in `held_`. Two streams on the same blob take two holds, and
  // the destructor gives back exactly what `held_` lists.
  if (const File* stored = file()) {
    for (const auto& [name, stream] : stored->streams) {
      holds_->hold(stream.blob);
      held_.push_back(stream.blob);
    }
  }
  recharge();
}

StoredNode::~StoredNode() {
  for (const ContentId blob : held_)
    holds_->drop(blob);
  holds_->drop_metadata(charged_);
}

void StoredNode::recharge() {
  const std::uint64_t now = metadata_bytes(*this);
  // The new size is added before the old one is taken off, so the shared total never dips in
  // between. Going from 40 to 100 bytes adds 100, then drops 40.
  holds_->add_metadata(now);
  holds_->drop_metadata(std::exchange(charged_, now));
}

void StoredNode::set_stream(const std::string& name, Stream stream) {
  File* stored = file();
  if (stored == nullptr)
    return;
  // The new blob is held before the old one is dropped. If a stream is set to the blob it already
  // has, the count goes from 1 to 2 and back to 1; the other order would reach 0 and release a
  // blob still in use.
  holds_->hold(stream.blob);
  held_.push_back(stream.blob);
  const auto [entry, added] = stored->streams.try_emplace(name, stream);
  if (added)
    return;
  const ContentId replaced = std::exchange(entry->second, stream).blob;
  // Only one entry is erased, since another stream of this node may hold the same blob.
  if (const auto counted = std::ranges::find(held_, replaced); counted != held_.end()) {
    held_.erase(counted);
    holds_->drop(replaced);
  }
}

NodeTables::NodeTables(std::function<void(ContentId)> release)
    : holds_(std::make_shared<BlobHolds>(std::move(release))) {}

std::shared_ptr<StoredNode> NodeTables::make_stored(Node node) const {
  return std::make_shared<StoredNode>(std::move(node), holds_);
}

std::string Scope::to_string() const {
  if (const BranchId* id = branch_id())
    return "b:" + id->to_string();
  return "s:" + snapshot_id()->to_string();
}

void NodeTables::enable_tracking() {
  // Calling this again keeps the marks already gathered.
  if (!dirty_)
    dirty_.emplace();
}

NodeTable* NodeTables::branch_table(BranchId branch) {
  const auto found = tables.find(Scope::branch(branch));
  return found == tables.end() ? nullptr : &found->second;
}

const NodeTable* NodeTables::branch_table(BranchId branch) const {
  const auto found = tables.find(Scope::branch(branch));
  return found == tables.end() ? nullptr : &found->second;
}

void NodeTables::forget_branch(BranchId branch) {
  if (dirty_)
    dirty_->erase(branch);
  std::erase_if(released, [&](const auto& entry) { return entry.first == branch; });
  tables.erase(Scope::branch(branch));
  retired_.erase(branch);
}

// Unlike `forget_branch`, this keeps the table readable. Pending marks and releases are dropped,
// and `mark` and `release_blobs` ignore the branch from now on.
void NodeTables::retire_branch(BranchId branch) {
  if (dirty_)
    dirty_->erase(branch);
  std::erase_if(released, [&](const auto& entry) { return entry.first == branch; });
  retired_.insert(branch);
}

const Node* NodeTables::get(BranchId branch, NodeId id) const {
  const NodeTable* table = branch_table(branch);
  return table == nullptr ? nullptr : get(*table, id);
}

const Node* NodeTables::get(const NodeTable& table, NodeId id) {
  const std::shared_ptr<StoredNode>* node = table.find(id);
  return node == nullptr ? nullptr : node->get();
}

void NodeTables::mark(BranchId branch, NodeId id) {
  if (dirty_ && !retired_.contains(branch))
    (*dirty_)[branch].insert(id);
}

void NodeTables::release_blobs(BranchId branch, const Node& replaced, const Node* replacement) {
  // `released` is a record for whoever follows the tracked changes. It is separate from the hold
  // counts, which work without tracking.
  if (!tracking() || retired_.contains(branch))
    return;
  const Node::File* old_file = replaced.file();
  if (old_file == nullptr)
    return;
  const Node::File* new_file = replacement == nullptr ? nullptr : replacement->file();
  for (const auto& [name, stream] : old_file->streams) {
    // Compared by blob, not by stream name, so a blob that moved to another stream is kept. Old
    // blobs 5 and 7 against a replacement with only 5 record 7.
    const bool kept =
        new_file != nullptr && std::ranges::any_of(new_file->streams, [&](const auto& entry) {
          return entry.second.blob == stream.blob;
        });
    if (!kept)
      released.emplace_back(branch, stream.blob);
  }
}

std::optional<Node> NodeTables::insert(BranchId branch, NodeId id, Node node) {
  mark(branch, id);
  std::shared_ptr<StoredNode> stored = make_stored(std::move(node));
  // Taken before `stored` is moved away. The pointer stays good because the table now owns the
  // node.
  const Node* replacement = stored.get();
  std::optional<std::shared_ptr<StoredNode>> previous =
      tables[Scope::branch(branch)].insert(id, std::move(stored));
  if (!previous)
    return std::nullopt;
  // `previous` still keeps the old node alive here, and the new node took its holds when it was
  // made, so a blob used by both is never released in between.
  release_blobs(branch, **previous, replacement);
  return value_of(*previous);
}

StoredNode* NodeTables::get_mut(BranchId branch, NodeId id) {
  NodeTable* table = branch_table(branch);
  // Checked before `mark`, so asking for an absent node leaves no false change behind.
  if (table == nullptr || !table->contains(id))
    return nullptr;
  mark(branch, id);
  std::shared_ptr<StoredNode>& node = *table->find_mut(id);
  // A bare count is enough to decide sharing: every holder of a stored node
  // is a table in here or a view, and each copy, change and release of one
  // happens under the engine's node-tables mutex, which orders them all
  // before this. Only another table shares the streams' blobs; with no view
  // open, any other holder is one.
  if (node.use_count() > 1) {
    const bool blobs_shared = views_open_ == 0 || held_by_another_table(branch, id, node.get());
    Node copy = *node;
    if (Node::File* file = copy.file(); file != nullptr && blobs_shared) {
      // The blobs are now reachable from two tables, so the copy must not treat them as its own.
      // When only a view shares the node, the flags stay as they are.
      for (auto& [name, stream] : file->streams)
        stream.is_private = false;
    }
    // Replaces the pointer in this table alone; other holders keep the old node unchanged.
    node = make_stored(std::move(copy));
  }
  return node.get();
}

bool NodeTables::held_by_another_table(BranchId branch, NodeId id, const StoredNode* node) const {
  return std::ranges::any_of(tables, [&](const auto& scoped) {
    if (scoped.first == Scope::branch(branch))
      return false;
    // The same id is not enough: the other table must hold this very object, as its node may have
    // been copied since the tables parted.
    const std::shared_ptr<StoredNode>* held = scoped.second.find(id);
    return held != nullptr && held->get() == node;
  });
}

std::optional<NodeTable> NodeTables::open_view(BranchId branch) {
  const NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return std::nullopt;
  // Counted only when a view is handed out, so each one must come back through `close_view`
  // exactly once. `get_mut` relies on the count to tell views from tables.
  ++views_open_;
  return *table;  // O(1): shared structure
}

void NodeTables::close_view(NodeTable&& view) {
  --views_open_;
  const NodeTable released = std::move(view);  // goes here, with the tables locked
}

std::optional<Node> NodeTables::remove(BranchId branch, NodeId id) {
  NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return std::nullopt;
  std::optional<std::shared_ptr<StoredNode>> removed = table->erase(id);
  if (!removed)
    return std::nullopt;
  // Marked although the node is gone: `drain_changes` finds no node under the id and reports the
  // removal.
  mark(branch, id);
  release_blobs(branch, **removed, nullptr);
  return value_of(*removed);
}

void NodeTables::begin_blob_write(const BlobWrite& write, ContentId blob) {
  blob_writes_.insert_or_assign(write, blob);
}

void NodeTables::end_blob_write(const BlobWrite& write) {
  blob_writes_.erase(write);
}

FsResult<std::vector<NodeTables::PrivateCopy>> NodeTables::copy_branch_to_snapshot(
    BranchId branch, const SnapshotId& snapshot, const CloneBlob& clone) {
  const NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  NodeTable frozen = *table;  // O(1): shared structure
  std::set<NodeId> copied;    // a node with writes on two streams is copied twice
  // Writes are sorted by branch first, so this visits just the writes of this branch, starting
  // from its lowest possible key.
  for (auto write = blob_writes_.lower_bound(BlobWrite{branch, 0, {}});
       write != blob_writes_.end() && write->first.branch == branch; ++write) {
    const std::shared_ptr<StoredNode>* node = frozen.find(write->first.node);
    if (node == nullptr || (*node)->file() == nullptr)
      continue;
    const auto stream = (*node)->file()->streams.find(write->first.stream);
    // The stream has moved to another blob since the write began, so the write can't touch what
    // the snapshot sees.
    if (stream == (*node)->file()->streams.end() || stream->second.blob != write->second)
      continue;
    Node copy = **node;
    Node::Stream& kept = copy.file()->streams.at(write->first.stream);
    // The snapshot gets its own clone, as the running write would otherwise change its contents.
    // If cloning fails, the function returns before the snapshot is stored, and the branch is
    // untouched.
    kept.blob = QV_TRY(clone(write->second));
    kept.is_private = false;
    // Put back into `frozen` at once, so a second write on the same node starts from this copy and
    // keeps the first clone.
    frozen.insert(write->first.node, make_stored(std::move(copy)));
    copied.insert(write->first.node);
  }
  std::vector<PrivateCopy> copies;
  copies.reserve(copied.size());
  for (const NodeId id : copied)
    copies.push_back(PrivateCopy{id, **table->find(id), **frozen.find(id)});
  tables.insert_or_assign(Scope::snapshot(snapshot), std::move(frozen));
  return copies;
}

FsResult<void> NodeTables::copy_snapshot_to_branch(const SnapshotId& snapshot, BranchId branch) {
  const auto table = tables.find(Scope::snapshot(snapshot));
  if (table == tables.end())
    return std::unexpected(FsErrorKind::NotFound);
  // Replaces any table the branch had. The nodes stay shared with the snapshot until `get_mut`
  // copies them, and nothing is marked as changed.
  tables.insert_or_assign(Scope::branch(branch), table->second);
  return {};
}

bool NodeTables::has_dirty_nodes() const {
  return dirty_ &&
         std::ranges::any_of(*dirty_, [](const auto& entry) { return !entry.second.empty(); });
}

std::vector<NodeTables::Change> NodeTables::drain_changes(std::optional<BranchId> only) {
  std::vector<Change> changes;
  if (!dirty_)
    return changes;
  std::map<BranchId, std::set<NodeId>> taken;
  if (only) {
    // Takes this branch's marks and leaves the others for a later drain.
    if (auto entry = dirty_->extract(*only))
      taken.insert(std::move(entry));
  } else {
    taken.swap(*dirty_);
  }
  for (const auto& [branch, ids] : taken) {
    for (NodeId id : ids) {
      // Reports the state at this moment, not each step. A node inserted and removed since the
      // last drain yields one change without a node. The marks are already gone, so the caller has
      // the only record.
      const Node* node = get(branch, id);
      changes.push_back(Change{branch, id, node ? std::optional<Node>(*node) : std::nullopt});
    }
  }
  return changes;
}

}  // namespace quorvelfs_core
