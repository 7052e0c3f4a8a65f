#pragma once
// Builds engines and upper trees for tests without going through the
// namespace operations, so each test sets up exactly the nodes it needs.

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"

namespace quorvelfs_core::testing {

// Content always lives in memory; the configuration's backstore still
// decides the host tree that mirrors it.
inline std::unique_ptr<vfs::FsCore> make_core(
    FsConfig config = {}, std::shared_ptr<qv_platform::HostCalls> host = nullptr,
    std::shared_ptr<storage::StorageBackend> storage = nullptr) {
  if (!storage)
    storage = std::make_shared<storage::InMemoryBackend>(config.memory.max_bytes_in_memory);
  if (!host)
    host = qv_platform::posix_host_calls();
  auto core = vfs::FsCore::create_with_storage(config, std::move(storage), std::move(host));
  if (!core)
    throw std::runtime_error("engine construction failed: " + core.error().message());
  return std::move(*core);
}

// The error of `result`, or none when it succeeded, for comparisons that
// must not touch the error of a success.
template <class T>
std::optional<FsError> error_of(const FsResult<T>& result) {
  return result ? std::nullopt : std::optional<FsError>(result.error());
}

// The nodes of a branch that no name reaches from its root. With no handle
// open, every one of them is lost: nothing can ever reach or free it.
inline std::vector<NodeId> nameless_nodes(vfs::FsCore& core, BranchId branch = {}) {
  const NodeId root = core.branch_clone(branch).value().root;
  auto tables = core.node_tables()->lock();
  const NodeTable& table = *tables->branch_table(branch);
  std::set<NodeId> reached;
  std::vector<NodeId> pending{root};
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    if (!reached.insert(id).second)
      continue;
    if (const auto* node = table.find(id); node && (*node)->dir()) {
      for (const auto& [name, child] : (*node)->dir()->children)
        pending.push_back(child);
    }
  }
  std::vector<NodeId> nameless;
  table.for_each([&](NodeId id, const auto&) {
    if (!reached.contains(id))
      nameless.push_back(id);
  });
  return nameless;
}

struct NodeSpec {
  std::uint32_t mode = 0755;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// Adds `node` as child `name` of `parent` in `branch` and returns its id.
inline NodeId add_node(vfs::FsCore& core, BranchId branch, NodeId parent, const std::string& name,
                       Node node) {
  node.id = core.allocate_node_id();
  auto tables = core.node_tables()->lock();
  Node* directory = tables->get_mut(branch, parent);
  if (directory == nullptr || directory->dir() == nullptr)
    throw std::runtime_error("no parent");
  directory->dir()->children[name] = node.id;
  const NodeId id = node.id;
  tables->insert(branch, id, std::move(node));
  return id;
}

inline Node make_node(Node::Kind kind, NodeSpec spec) {
  Node node;
  node.kind = std::move(kind);
  node.mode = spec.mode;
  node.uid = spec.uid;
  node.gid = spec.gid;
  node.nlink = std::holds_alternative<Node::Dir>(node.kind) ? 2 : 1;
  return node;
}

inline NodeId add_dir(vfs::FsCore& core, NodeId parent, const std::string& name, NodeSpec spec = {},
                      BranchId branch = {}) {
  return add_node(core, branch, parent, name, make_node(Node::Dir{}, spec));
}

inline NodeId add_file(vfs::FsCore& core, NodeId parent, const std::string& name,
                       NodeSpec spec = {0644}, BranchId branch = {}) {
  return add_node(core, branch, parent, name, make_node(Node::File{}, spec));
}

inline NodeId add_link(vfs::FsCore& core, NodeId parent, const std::string& name,
                       const std::string& target, BranchId branch = {}) {
  return add_node(core, branch, parent, name, make_node(Node::Link{target, 0}, {0777}));
}

// Keeps every event the engine delivers, in order.
struct EventRecorder : vfs::EventSink {
  std::vector<vfs::EventKind> seen;
  void on_event(const vfs::EventKind& event) override { seen.push_back(event); }
};

// The bytes of a host file; empty when it cannot be read.
inline std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvelfs_core::testing
