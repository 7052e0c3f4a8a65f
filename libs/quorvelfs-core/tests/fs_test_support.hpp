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

// The branch every engine starts with, the caller most tests act as, and the
// access they open files with.
inline const BranchId kDefault = BranchId::default_branch();
inline constexpr vfs::Pid kPid = 100;
inline OpenOptions read_write() {
  OpenOptions options;
  options.read = true;
  options.write = true;
  return options;
}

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
  const NodeId root = core.branches().branch(branch).value().root;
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

// Resolves a path as process `pid` does in its branch.
inline FsResult<vfs::Resolved> resolve(vfs::FsCore& core, vfs::Pid pid, std::string_view path) {
  return core.resolver().resolve(core.resolver().view(pid), path);
}

// Whether the lower layer shows an object at `path` in the default branch.
inline bool lower_provides(vfs::FsCore& core, std::string_view path) {
  return core.lower() && core.resolver().lower_visible(BranchId{}, path) &&
         core.lower()->stat(path).has_value();
}

// The permission rules as operations apply them, on a node of the branch of
// process `pid`: a directory change (with the sticky rule for a child), a
// creation, a directory leaving a sticky parent, a mode change.
inline FsResult<void> check_directory_change(vfs::FsCore& core, vfs::Pid pid, NodeId directory,
                                             const Node* child) {
  const BranchId branch = core.processes().branch_of(pid);
  const std::optional<Node> found = core.upper_tree().node(branch, directory);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  return core.permissions().check_directory_change(
      core.processes().user(pid),
      vfs::DirectoryChange{directory, *found, child,
                           [&] { return core.resolver().path_for_node(branch, directory); }});
}
inline FsResult<void> check_creation(vfs::FsCore& core, vfs::Pid pid, NodeId directory) {
  const std::optional<Node> found = core.upper_tree().node(BranchId{}, directory);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  return core.permissions().check_creation(core.processes().user(pid), *found);
}
inline FsResult<void> check_cross_parent(vfs::FsCore& core, vfs::Pid pid, NodeId directory,
                                         std::uint32_t child_uid) {
  const std::optional<Node> found = core.upper_tree().node(BranchId{}, directory);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  Node child;
  child.uid = child_uid;
  return core.permissions().check_cross_parent(core.processes().user(pid),
                                               vfs::DirectoryChange{directory, *found, &child, {}});
}
inline FsResult<std::uint32_t> sanitize_mode_change(vfs::FsCore& core, vfs::Pid pid,
                                                    const Node& node, std::uint32_t mode) {
  return core.permissions().sanitize_mode_change(core.processes().user(pid), node, mode);
}

// Adds `node` as child `name` of `parent` in `branch` and returns its id.
inline NodeId add_node(vfs::FsCore& core, BranchId branch, NodeId parent, const std::string& name,
                       Node node) {
  node.id = core.upper_tree().allocate_node_id();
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

// The bytes of a file, read whole through a handle of its own.
inline std::string read_path(vfs::FsCore& core, vfs::Pid pid, std::string_view path) {
  OpenOptions options;
  options.read = true;
  const vfs::HandleId handle = core.open(pid, path, options).value();
  std::string bytes(256, '?');
  bytes.resize(core.read(pid, handle, 0, bytes).value());
  if (!core.close(pid, handle))
    throw std::runtime_error("close failed");
  return bytes;
}

// An interposing engine's configuration over `dir`: host paths below
// "lower" are the workspace, "carve" is a writable carve-out, and upper
// objects live in the host tree "backstore".
inline FsConfig interposing_config(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "lower");
  std::filesystem::create_directories(dir / "carve");
  FsConfig config;
  config.overlay.enabled = true;
  config.overlay.lower_root = dir / "lower";
  config.interpose.enabled = true;
  config.backstore = backstore_config::HostFs{dir / "backstore", false};
  config.path_policy.workspace_roots = {(dir / "lower").string()};
  config.path_policy.writable_carveouts = {(dir / "carve").string()};
  return config;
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
