#include "quorvelfs_core/node_tables.hpp"

#include <algorithm>

#include "qv_base/try.hpp"

namespace quorvelfs_core {
namespace {

// The node by value: moved out when `shared` was its last holder.
Node take_node(std::shared_ptr<Node> shared) {
  if (shared.use_count() == 1)
    return std::move(*shared);
  return *shared;
}

}  // namespace

std::string Scope::to_string() const {
  if (const BranchId* id = branch_id())
    return "b:" + id->to_string();
  return "s:" + snapshot_id()->to_string();
}

void NodeTables::enable_tracking() {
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
}

const Node* NodeTables::get(BranchId branch, NodeId id) const {
  const NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return nullptr;
  const std::shared_ptr<Node>* node = table->find(id);
  return node == nullptr ? nullptr : node->get();
}

void NodeTables::mark(BranchId branch, NodeId id) {
  if (dirty_)
    (*dirty_)[branch].insert(id);
}

void NodeTables::release_blobs(BranchId branch, const Node& replaced, const Node* replacement) {
  if (!tracking())
    return;
  const Node::File* old_file = replaced.file();
  if (old_file == nullptr)
    return;
  const Node::File* new_file = replacement == nullptr ? nullptr : replacement->file();
  for (const auto& [name, stream] : old_file->streams) {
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
  auto shared = std::make_shared<Node>(std::move(node));
  const Node* replacement = shared.get();
  std::optional<std::shared_ptr<Node>> previous =
      tables[Scope::branch(branch)].insert(id, std::move(shared));
  if (!previous)
    return std::nullopt;
  release_blobs(branch, **previous, replacement);
  return take_node(std::move(*previous));
}

Node* NodeTables::get_mut(BranchId branch, NodeId id) {
  NodeTable* table = branch_table(branch);
  if (table == nullptr || !table->contains(id))
    return nullptr;
  mark(branch, id);
  std::shared_ptr<Node>& node = *table->find_mut(id);
  if (node.use_count() > 1) {
    node = std::make_shared<Node>(*node);
    if (Node::File* file = node->file()) {
      for (auto& [name, stream] : file->streams)
        stream.is_private = false;
    }
  }
  return node.get();
}

std::optional<Node> NodeTables::remove(BranchId branch, NodeId id) {
  NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return std::nullopt;
  std::optional<std::shared_ptr<Node>> removed = table->erase(id);
  if (!removed)
    return std::nullopt;
  mark(branch, id);
  release_blobs(branch, **removed, nullptr);
  return take_node(std::move(*removed));
}

void NodeTables::begin_blob_write(const BlobWrite& write, ContentId blob) {
  blob_writes_.insert_or_assign(write, blob);
}

void NodeTables::end_blob_write(const BlobWrite& write) {
  blob_writes_.erase(write);
}

FsResult<void> NodeTables::copy_branch_to_snapshot(BranchId branch, const SnapshotId& snapshot,
                                                   const CloneBlob& clone) {
  const NodeTable* table = branch_table(branch);
  if (table == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  NodeTable frozen = *table;  // O(1): shared structure
  for (auto write = blob_writes_.lower_bound(BlobWrite{branch, 0, {}});
       write != blob_writes_.end() && write->first.branch == branch; ++write) {
    const std::shared_ptr<Node>* node = frozen.find(write->first.node);
    if (node == nullptr || (*node)->file() == nullptr)
      continue;
    const auto stream = (*node)->file()->streams.find(write->first.stream);
    if (stream == (*node)->file()->streams.end() || stream->second.blob != write->second)
      continue;
    Node copy = **node;
    Node::Stream& kept = copy.file()->streams.at(write->first.stream);
    kept.blob = QV_TRY(clone(write->second));
    kept.is_private = false;
    frozen.insert(write->first.node, std::make_shared<Node>(std::move(copy)));
  }
  tables.insert_or_assign(Scope::snapshot(snapshot), std::move(frozen));
  return {};
}

std::vector<NodeTables::Change> NodeTables::drain_changes(std::optional<BranchId> only) {
  std::vector<Change> changes;
  if (!dirty_)
    return changes;
  std::map<BranchId, std::set<NodeId>> taken;
  if (only) {
    if (auto entry = dirty_->extract(*only))
      taken.insert(std::move(entry));
  } else {
    taken.swap(*dirty_);
  }
  for (const auto& [branch, ids] : taken) {
    for (NodeId id : ids) {
      const Node* node = get(branch, id);
      changes.push_back(Change{branch, id, node ? std::optional<Node>(*node) : std::nullopt});
    }
  }
  return changes;
}

}  // namespace quorvelfs_core
