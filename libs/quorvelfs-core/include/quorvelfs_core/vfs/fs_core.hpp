#pragma once
// The copy-on-write file-system engine: one per mounted volume. Every
// operation runs on the calling thread and names its caller by process id;
// any number of threads may call at once.
//
// Lock order where locks nest: snapshots, then branches; handles before node
// tables; a stream's write lock before node tables; node tables before the
// event sinks. Resolution never holds branches and node tables together, and
// no lock is held while the content backend, the lower layer or the host is
// called.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/events.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle.hpp"
#include "quorvelfs_core/vfs/path_classify.hpp"

namespace quorvelfs_core::vfs {

using Pid = std::uint32_t;
using HandleId = std::uint64_t;

struct FsStats {
  std::uint64_t memory = 0;
  std::uint64_t spilled = 0;
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
};

// Where a path led: the node, the directory it was found in and the name as
// the caller spelled it. The branch root has neither parent nor name.
struct Resolved {
  NodeId node = 0;
  std::optional<NodeId> parent;
  std::optional<std::string> name;
};

class FsCore;

// Binds a process to a branch for one scope and restores its previous
// binding (or none) when the scope ends, however it ends.
class TemporaryBranchBinding {
 public:
  TemporaryBranchBinding(FsCore& core, Pid pid, BranchId branch);
  ~TemporaryBranchBinding();
  TemporaryBranchBinding(const TemporaryBranchBinding&) = delete;
  TemporaryBranchBinding& operator=(const TemporaryBranchBinding&) = delete;

 private:
  std::optional<BranchId> previous_;
  FsCore& core_;
  Pid pid_;
};

class FsCore {
 public:
  using NodeTablesRef = std::shared_ptr<Guarded<NodeTables>>;
  using SnapshotMap = std::map<SnapshotId, Snapshot>;
  using BranchMap = std::map<BranchId, Branch>;

  // ---- Construction and configuration --------------------------------------

  // Builds an engine with the content storage its configuration names.
  static FsResult<std::unique_ptr<FsCore>> create(FsConfig config);
  // Builds an engine over a content backend the caller made.
  static FsResult<std::unique_ptr<FsCore>> create_with_storage(
      FsConfig config, std::shared_ptr<storage::StorageBackend> storage);

  FsCore(const FsCore&) = delete;
  FsCore& operator=(const FsCore&) = delete;
  ~FsCore();

  // Installs a lower layer over `path`; needs exclusive access.
  FsResult<void> set_overlay_root(const std::filesystem::path& path);

  [[nodiscard]] const FsConfig& config() const { return config_; }
  [[nodiscard]] FsStats stats();
  [[nodiscard]] storage::StorageBackend& storage() const { return *storage_; }
  [[nodiscard]] const std::shared_ptr<LowerFs>& lower() const { return lower_; }
  [[nodiscard]] bool trace_permissions() const { return trace_permissions_; }
  [[nodiscard]] EventSinks& event_sinks() { return event_sinks_; }
  // The shared state a commit layer holds beside the engine.
  [[nodiscard]] const NodeTablesRef& node_tables() const { return node_tables_; }
  [[nodiscard]] const std::shared_ptr<Guarded<BranchMap>>& branches() const { return branches_; }
  [[nodiscard]] const std::shared_ptr<Guarded<SnapshotMap>>& snapshots() const {
    return snapshots_;
  }

  // Seconds since the epoch (0 before it), and with nanoseconds.
  static std::uint64_t current_timestamp();
  static Timespec current_time_components();
  // A host object's four 1601-based tick counts as node times, or none when
  // any of them lies before 1970.
  struct NodeTimes {
    std::array<std::int64_t, 4> times{};
    std::array<std::uint32_t, 4> nsecs{};
  };
  static std::optional<NodeTimes> file_times_of(const ObjectMetadata& info);
  // Creates a host directory and its missing ancestors.
  static FsResult<void> make_dir_all(const std::filesystem::path& path);

  // ---- Change events ---------------------------------------------------------

  void emit_event(EventKind event);
  // Builds a `Created` event from path bytes only when events are on.
  void emit_created(std::string_view path);

  // ---- Process identity, branch binding and permissions ----------------------

  Pid register_process_with_groups(Pid pid, std::uint32_t group_key, std::uint32_t uid,
                                   std::uint32_t gid, const std::vector<std::uint32_t>& groups);
  // True when the pid was already registered (its identity is then updated).
  bool upsert_process_identity(Pid pid, std::uint32_t uid, std::uint32_t gid,
                               std::vector<std::uint32_t> groups);
  [[nodiscard]] std::optional<User> user_for_process(Pid pid);
  [[nodiscard]] BranchId branch_for_process(Pid pid);
  [[nodiscard]] std::optional<BranchId> get_process_branch_binding(Pid pid);
  FsResult<BranchId> handle_branch(HandleId handle);

  [[nodiscard]] bool allowed_for_user(const Node& node, const User& user, bool want_read,
                                      bool want_write, bool want_exec) const;
  [[nodiscard]] static bool has_group(const User& user, std::uint32_t gid);
  [[nodiscard]] static std::uint64_t groups_identity_hash(const std::vector<std::uint32_t>& groups);
  // Write and search on `dir`, then the sticky rule when `child` is given.
  FsResult<void> check_dir_permissions(Pid pid, NodeId dir, const Node* child);
  FsResult<void> ensure_parent_dir_allows_creation(BranchId branch, Pid pid, NodeId parent);
  FsResult<void> check_dir_cross_parent_permissions(Pid pid, NodeId dir, std::uint32_t child_uid);
  FsResult<std::uint32_t> sanitize_mode_change(Pid pid, const Node& node, std::uint32_t requested);
  static void clear_setid_bits_after_unprivileged_write(Node& node, std::uint32_t writer_uid);
  [[nodiscard]] bool share_mode_conflicts(BranchId branch, NodeId node, const OpenOptions& options);
  [[nodiscard]] static bool blacklist_covers(const PathPolicyConfig& policy, std::string_view path);

  // ---- Path resolution, overlay and whiteouts --------------------------------

  FsResult<std::string> effective_vfs_path(std::string_view path) const;
  FsResult<Resolved> resolve_path_impl(BranchId branch, std::string_view path,
                                       const std::optional<User>& user);
  FsResult<Resolved> resolve_path(Pid pid, std::string_view path);
  FsResult<NodeId> resolve_following_symlinks(Pid pid, std::string_view path, unsigned depth = 0);
  FsResult<std::pair<std::string, unsigned>> expand_branch_links_counted(BranchId branch,
                                                                         std::string_view path);
  [[nodiscard]] PathClass classify_path(BranchId branch, std::string_view path);
  [[nodiscard]] std::string whiteout_key(std::string_view path) const;
  void record_whiteout(Pid pid, std::string_view path);
  [[nodiscard]] bool is_whiteout_in_branch(BranchId branch, std::string_view path);
  void clear_whiteout_in_branch(BranchId branch, std::string_view path);
  [[nodiscard]] bool should_fallback_to_lower_for_branch(BranchId branch);
  [[nodiscard]] bool lower_visible_in_branch(BranchId branch, std::string_view path);
  FsResult<Attributes> lower_stat_in_branch(BranchId branch, std::string_view path);
  [[nodiscard]] bool lower_layer_provides(Pid pid, std::string_view path);
  FsResult<std::vector<DirEntry>> lower_entries_in_branch(BranchId branch,
                                                          std::string_view directory);
  [[nodiscard]] LinkKind lower_link_kind(std::string_view path) const;
  FsResult<bool> path_exists(Pid pid, std::string_view path);
  [[nodiscard]] std::optional<std::string> path_for_node(Pid pid, NodeId node);
  static bool find_path_components(const NodeTable& table, NodeId from, NodeId target,
                                   std::vector<std::string>& names);
  // Where a link at `link_path` points: Windows namespace prefixes rewritten,
  // joined to the link's directory, normalised.
  static std::string link_target_path(std::string_view link_path, std::string_view target);

  // ---- Handles ---------------------------------------------------------------

  // Adds a complete handle; TooManyOpenFiles once `max_open_handles` are open.
  FsResult<void> insert_handle(Handle handle);
  HandleId next_handle_id() { return next_handle_id_.fetch_add(1, std::memory_order_relaxed); }

  // ---- Node access -----------------------------------------------------------

  [[nodiscard]] std::optional<Node> get_node_clone(BranchId branch, NodeId node);
  [[nodiscard]] std::optional<Branch> branch_clone(BranchId branch);
  [[nodiscard]] const PathPolicyConfig& branch_path_policy(const Branch& branch) const;
  [[nodiscard]] bool ignore_case() const {
    return config_.case_sensitivity == CaseSensitivity::InsensitivePreserving;
  }
  NodeId allocate_node_id() { return next_node_id_->fetch_add(1); }

 private:
  FsCore(FsConfig config, std::shared_ptr<storage::StorageBackend> storage);
  void create_root_directory();
  FsResult<void> set_up_overlay();

  void log_permission_event(std::string_view operation, std::optional<std::string_view> path,
                            const Node& node, const User& user, bool want_read, bool want_write,
                            bool want_exec, bool allow_read, bool allow_write, bool allow_exec,
                            bool decision) const;
  void log_sticky_event(Pid pid, NodeId dir_id, const Node& dir, std::string_view child_kind,
                        std::uint32_t child_uid, std::uint32_t user_uid, std::string_view operation,
                        std::optional<std::string_view> trailing);
  // The class bits of `user` on `node`, as read, write and execute grants;
  // all granted when the root bypass applies.
  [[nodiscard]] std::array<bool, 3> class_grants(const Node& node, const User& user) const;
  [[nodiscard]] bool enforcing() const { return config_.security.enforce_posix_permissions; }
  [[nodiscard]] bool bypasses(const User& user) const {
    return config_.security.root_bypass_permissions && user.uid == 0;
  }
  // Whether host-path rules apply on this thread.
  [[nodiscard]] bool host_paths_apply() const;
  [[nodiscard]] std::optional<NodeId> branch_root(BranchId branch);

  friend class TemporaryBranchBinding;

  FsConfig config_;
  std::optional<std::string> visible_subdir_;
  std::shared_ptr<storage::StorageBackend> storage_;
  NodeTablesRef node_tables_ = std::make_shared<Guarded<NodeTables>>();
  std::shared_ptr<Guarded<SnapshotMap>> snapshots_ = std::make_shared<Guarded<SnapshotMap>>();
  std::shared_ptr<Guarded<BranchMap>> branches_ = std::make_shared<Guarded<BranchMap>>();
  std::shared_ptr<std::atomic<std::uint64_t>> next_node_id_ =
      std::make_shared<std::atomic<std::uint64_t>>(kRootNodeId);
  std::shared_ptr<LowerFs> lower_;
  Guarded<std::map<HandleId, Handle>> handles_;
  std::atomic<std::uint64_t> next_handle_id_{1};
  Guarded<std::unordered_map<Pid, BranchId>> bindings_;
  Guarded<std::unordered_map<Pid, User>> identities_;
  Guarded<std::unordered_map<Pid, std::uint32_t>> process_keys_;
  EventSinks event_sinks_;
  bool trace_permissions_ = false;
  std::atomic<bool> symlinks_present_{false};
};

}  // namespace quorvelfs_core::vfs
