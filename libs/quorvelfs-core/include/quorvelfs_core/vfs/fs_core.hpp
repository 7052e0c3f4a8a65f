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
#include <mutex>
#include <optional>
#include <span>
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
#include "quorvelfs_core/storage/backstore.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/events.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle.hpp"
#include "quorvelfs_core/vfs/path_classify.hpp"
#include "qv_platform/host_calls.hpp"

struct stat;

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
  // The names walked from the branch root to the node, so that a change can
  // walk the same path again under the hold that makes it.
  std::vector<std::string> names;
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

  // Builds an engine with the content storage its configuration names; it
  // reaches the host through `host`.
  static FsResult<std::unique_ptr<FsCore>> create(
      FsConfig config,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  // Builds an engine over a content backend the caller made.
  static FsResult<std::unique_ptr<FsCore>> create_with_storage(
      FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  FsCore(const FsCore&) = delete;
  FsCore& operator=(const FsCore&) = delete;
  ~FsCore();

  // Installs a lower layer over `path`; needs exclusive access.
  FsResult<void> set_overlay_root(const std::filesystem::path& path);

  [[nodiscard]] const FsConfig& config() const { return config_; }
  [[nodiscard]] FsStats stats();
  [[nodiscard]] storage::StorageBackend& storage() const { return *storage_; }
  [[nodiscard]] qv_platform::HostCalls& host() const { return *host_; }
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
  // `dir` lives in the caller's branch unless `branch` names another.
  FsResult<void> check_dir_permissions(Pid pid, NodeId dir, const Node* child,
                                       std::optional<BranchId> branch = std::nullopt);
  FsResult<void> ensure_parent_dir_allows_creation(BranchId branch, Pid pid, NodeId parent);
  FsResult<void> check_dir_cross_parent_permissions(Pid pid, NodeId dir, std::uint32_t child_uid);
  FsResult<std::uint32_t> sanitize_mode_change(Pid pid, const Node& node, std::uint32_t requested);
  static void clear_setid_bits_after_unprivileged_write(Node& node, std::uint32_t writer_uid);
  [[nodiscard]] bool share_mode_conflicts(BranchId branch, NodeId node, const OpenOptions& options);
  // Where sticky-directory decisions are logged: "quorvelfs/quorvelfs-sticky.log"
  // in the user's state directory (none without one) unless a host (or a
  // test) moves it before the engine is shared. Lines go only to a regular
  // file of the engine's own user, never through a link or into a FIFO.
  void set_sticky_log_path(std::filesystem::path path) { sticky_log_path_ = std::move(path); }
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
  // The lower layer's status of `path`, NotFound where there is no lower
  // layer or the branch hides the path from it.
  FsResult<Attributes> lower_stat_in_branch(BranchId branch, std::string_view path);
  [[nodiscard]] bool lower_layer_provides(Pid pid, std::string_view path);
  FsResult<std::vector<DirEntry>> lower_entries_in_branch(BranchId branch,
                                                          std::string_view directory);
  [[nodiscard]] LinkKind lower_link_kind(std::string_view path) const;
  FsResult<bool> path_exists(Pid pid, std::string_view path);
  [[nodiscard]] std::optional<std::string> path_for_node(Pid pid, NodeId node);
  // The nodes met walking `names` from `root`, the root first; none when a
  // name is missing. Called with the node tables held.
  [[nodiscard]] std::optional<std::vector<NodeId>> walk_names(
      const NodeTables& tables, BranchId branch, NodeId root,
      const std::vector<std::string>& names) const;
  static bool find_path_components(const NodeTable& table, NodeId from, NodeId target,
                                   std::vector<std::string>& names);
  // Where a link at `link_path` points: Windows namespace prefixes rewritten,
  // joined to the link's directory, normalised.
  static std::string link_target_path(std::string_view link_path, std::string_view target);

  // ---- Handles and file I/O --------------------------------------------------

  FsResult<HandleId> open(Pid pid, std::string_view path, const OpenOptions& options);
  FsResult<HandleId> open_in_branch(BranchId branch, Pid pid, std::string_view path,
                                    const OpenOptions& options);
  FsResult<HandleId> open_by_id(Pid pid, NodeId node, const OpenOptions& options);
  // Adds a complete handle; TooManyOpenFiles once `max_open_handles` are open.
  FsResult<void> insert_handle(Handle handle);
  HandleId next_handle_id() { return next_handle_id_.fetch_add(1, std::memory_order_relaxed); }
  FsResult<std::size_t> read(Pid pid, HandleId handle, std::uint64_t offset,
                             std::span<char> buffer);
  FsResult<std::size_t> write(Pid pid, HandleId handle, std::uint64_t offset,
                              std::string_view bytes);
  FsResult<void> close(Pid pid, HandleId handle);
  FsResult<void> truncate(Pid pid, std::string_view path, std::uint64_t size);
  FsResult<void> truncate_in_branch(BranchId branch, Pid pid, std::string_view path,
                                    std::uint64_t size);
  FsResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> blockmap_file(
      BranchId branch, std::string_view path, std::uint64_t offset, std::uint64_t length,
      bool for_write);
  FsResult<void> complete_io(BranchId branch, std::string_view path, std::uint64_t offset,
                             std::uint64_t length, bool for_write);

  // ---- Creating names ----------------------------------------------------------

  FsResult<HandleId> create(Pid pid, std::string_view path, const OpenOptions& options);
  FsResult<HandleId> create_in_branch(BranchId branch, Pid pid, std::string_view path,
                                      const OpenOptions& options);
  FsResult<void> mkdir(Pid pid, std::string_view path, std::uint32_t mode);
  FsResult<void> mkdir_in_branch(BranchId branch, Pid pid, std::string_view path,
                                 std::uint32_t mode);
  FsResult<void> mknod(Pid pid, std::string_view path, std::uint32_t mode, std::uint64_t rdev);
  FsResult<void> create_special_at_path(Pid pid, std::string_view path, Special::Kind kind,
                                        std::uint64_t rdev, std::uint32_t mode);
  FsResult<void> create_link_node_at(Pid pid, std::string_view target, std::string_view link_path,
                                     LinkKind link_kind);
  FsResult<void> create_link_in_branch(BranchId branch, Pid pid, std::string_view target,
                                       std::string_view link_path, LinkKind link_kind);
  FsResult<void> link(Pid pid, std::string_view existing, std::string_view new_path);
  FsResult<void> link_in_branch(BranchId branch, Pid pid, std::string_view existing,
                                std::string_view new_path);
  FsResult<void> link_child_into_parent(BranchId branch, NodeId parent, std::string_view name,
                                        NodeId child);
  void increment_link_count(BranchId branch, NodeId node);
  std::uint32_t decrement_link_count(BranchId branch, NodeId node);
  void update_node_times(BranchId branch, NodeId node, const NodeTimes& times);

  // Node builders: each takes a fresh id, stamps the current time and the
  // default owner, and inserts the node into the branch's table.
  NodeId create_file_node(BranchId branch, ContentId content);
  NodeId create_directory_node(BranchId branch);
  NodeId create_special_node(BranchId branch, Special::Kind kind, std::uint64_t rdev);
  NodeId create_symlink_node(BranchId branch, std::string_view target, LinkKind link_kind);

  // ---- Removing names ----------------------------------------------------------

  FsResult<void> unlink(Pid pid, std::string_view path);
  FsResult<void> unlink_in_branch(BranchId branch, Pid pid, std::string_view path);
  FsResult<void> rmdir(Pid pid, std::string_view path);
  FsResult<void> rmdir_in_branch(BranchId branch, Pid pid, std::string_view path);
  // Marks every handle on `node` in `branch` deleted; true when one matched.
  bool mark_handles_deleted(BranchId branch, NodeId node);
  FsResult<bool> branch_directory_has_entries(BranchId branch, std::string_view path,
                                              const std::map<std::string, NodeId>* children);
  FsResult<void> check_host_rmdir(const std::filesystem::path& host_path) const;

  // ---- Attributes and extended attributes ----------------------------------------

  FsResult<Attributes> getattr(Pid pid, std::string_view path);
  FsResult<Attributes> getattr_in_branch(BranchId branch, Pid pid, std::string_view path);
  FsResult<Attributes> get_node_attributes(BranchId branch, NodeId node);
  static Attributes attributes_of(const Node& node);
  FsResult<void> set_mode(Pid pid, std::string_view path, std::uint32_t mode);
  FsResult<void> set_mode_in_branch(BranchId branch, Pid pid, std::string_view path,
                                    std::uint32_t mode);
  // An id of all ones leaves that id unchanged.
  FsResult<void> set_owner(Pid pid, std::string_view path, std::uint32_t uid, std::uint32_t gid);
  FsResult<void> set_owner_in_branch(BranchId branch, Pid pid, std::string_view path,
                                     std::uint32_t uid, std::uint32_t gid);
  // Explicit times need ownership; setting them to now needs ownership or
  // write permission (checked while permissions are enforced).
  FsResult<void> set_times(Pid pid, std::string_view path, const NodeTimes& times);
  FsResult<void> set_times_to_now(Pid pid, std::string_view path);
  FsResult<std::string> readlink(Pid pid, std::string_view path);
  FsResult<std::string> readlink_in_branch(BranchId branch, Pid pid, std::string_view path);
  FsResult<std::string> xattr_get(Pid pid, std::string_view path, std::string_view name);
  FsResult<void> xattr_set(Pid pid, std::string_view path, std::string_view name,
                           std::string_view value);
  FsResult<std::vector<std::string>> xattr_list(Pid pid, std::string_view path);

  // ---- Copy-up and backstore interposition -----------------------------------------

  FsResult<void> copy_up_from_lower_in_branch(BranchId branch, Pid pid, std::string_view path);
  FsResult<void> copy_up_from_lower(Pid pid, std::string_view path);
  FsResult<void> ensure_overlay_copy_up(Pid pid, std::string_view path);
  FsResult<void> copy_up_lower_object_in_branch(BranchId branch, Pid pid, std::string_view path);
  FsResult<void> copy_up_for_move(BranchId branch, Pid pid, std::string_view path);
  FsResult<void> copy_up_directory_chain(BranchId branch, std::string_view volume_dir);
  // Registers an object of the lower layer at `path` in the caller's branch,
  // with the lower layer's identity of `volume_path` where it offers one.
  FsResult<NodeId> register_lower_copyup_node(Pid pid, std::string_view path,
                                              std::string_view volume_path,
                                              const Attributes& lower);
  FsResult<void> eager_upperize_for_write(BranchId branch, NodeId node);
  FsResult<std::optional<std::filesystem::path>> interpose_upper_path(std::string_view path) const;
  [[nodiscard]] std::optional<std::filesystem::path> backstore_path_for_workspace_path(
      std::string_view path) const;
  void remove_backstore_file_for_path(std::string_view path) const;
  void remove_backstore_dir_for_path(std::string_view path) const;
  FsResult<void> remove_existing_backstore_entry(const std::filesystem::path& host_path) const;
  FsResult<void> remove_interpose_upper_file(std::string_view path) const;
  // Makes a node of an object an interposed process left in the backstore
  // tree, when no other layer has the path; its attributes, or none.
  std::optional<Attributes> try_reconcile_unhooked_backstore_entry(Pid pid, std::string_view path);
  static Attributes attributes_from_host_metadata(const struct ::stat& status);
  void branch_made_object_at(BranchId branch, std::string_view path);
  void branch_moved_object_to(BranchId branch, std::string_view path, bool is_dir);
  void branch_object_left(BranchId branch, std::string_view path,
                          std::optional<std::string_view> destination);
  [[nodiscard]] const std::shared_ptr<storage::Backstore>& backstore() const { return backstore_; }
  // Whether namespace changes are mirrored onto host objects on this thread.
  [[nodiscard]] bool host_mirroring() const { return host_paths_apply(); }
  // How interposed copy-ups of lower files reached the backstore so far.
  struct InterposedCopyUps {
    std::uint64_t reflinked = 0;
    std::uint64_t copied = 0;
  };
  [[nodiscard]] InterposedCopyUps interposed_copy_ups() const {
    return {reflinked_copy_ups_.load(std::memory_order_relaxed),
            copied_copy_ups_.load(std::memory_order_relaxed)};
  }

  // ---- Host-backed nodes -----------------------------------------------------------

  // Gives an object that already exists on the host (in the lower layer or
  // the backstore tree) a node at `path` in the caller's branch: missing
  // parents are registered first from the lower layer or the backstore, the
  // node is built from `attributes` with no content of its own (its bytes
  // stay on the host) and linked under the last name of `host_path`. A node
  // already there of the same kind is kept and its id returned.
  FsResult<NodeId> register_fd_node(Pid pid, std::string_view path, std::string_view host_path,
                                    const Attributes& attributes,
                                    std::optional<std::uint64_t> host_identity);
  // The stable inode number of a path: SipHash-1-3 (zero keys) over its
  // names, so "/a//b", "/a/./b" and "/a/b" share one value.
  [[nodiscard]] static std::uint64_t path_hash(std::string_view path);

  // ---- Directory listing ---------------------------------------------------------

  using ListingEntry = std::pair<DirEntry, Attributes>;
  // Lower entries, then (in interpose mode) backstore entries, then upper
  // children, keyed by folded name; sorted by name bytes.
  FsResult<std::vector<ListingEntry>> readdir_plus(Pid pid, std::string_view path);
  // The same, with names replaced by the "user.quorvelfs.rawname" bytes.
  FsResult<std::vector<ListingEntry>> readdir_plus_raw(Pid pid, std::string_view path);
  FsResult<HandleId> opendir_in_branch(BranchId branch, Pid pid, std::string_view path);
  // The next entry of a directory handle, or none at the end.
  FsResult<std::optional<DirEntry>> readdir(Pid pid, HandleId handle);
  FsResult<std::vector<DirEntry>> list_branch_dir(BranchId branch, Pid pid, std::string_view path);
  static FsResult<std::vector<ListingEntry>> readdir_plus_upper_only(
      const std::map<std::string, NodeId>& children, const NodeTable& table);
  void merge_backstore_dir_entries(Pid pid, std::string_view directory,
                                   std::map<std::string, ListingEntry>& listing);

  // ---- Rename -------------------------------------------------------------------

  // Flags: low byte 2 is a POSIX rename; anything else is Windows-style, where
  // bit 0 replaces an existing destination, bit 8 asks for POSIX semantics
  // and bit 16 ignores the destination's read-only attribute.
  static constexpr std::uint32_t kRenamePosix = 2;
  static constexpr std::uint32_t kRenameReplace = 1u << 0;
  static constexpr std::uint32_t kRenamePosixSemantics = 1u << 8;
  static constexpr std::uint32_t kRenameIgnoreReadOnly = 1u << 16;
  FsResult<void> rename_with(Pid pid, std::string_view from, std::string_view to,
                             std::uint32_t flags);
  FsResult<void> rename_in_branch_with(BranchId branch, Pid pid, std::string_view from,
                                       std::string_view to, std::uint32_t flags);
  struct EntryMove {
    bool names_changed = false;       // a path changed since it was resolved: resolve again
    std::optional<NodeId> displaced;  // what the destination name referred to before
  };
  // Moves one entry under a single hold of the node-table lock, after
  // walking both paths again: `source` must still name its node and
  // `destination_parent` its directory, the destination name must still
  // hold `expected_destination` (an empty directory, if one), and a
  // directory never moves below itself (InvalidArgument).
  FsResult<EntryMove> move_child_atomically(BranchId branch, const Resolved& source,
                                            const Resolved& destination_parent,
                                            std::string_view destination_name,
                                            std::optional<NodeId> expected_destination);
  FsResult<void> check_rename_onto_lower_object(BranchId branch, bool source_is_dir,
                                                std::string_view to);
  void unlink_displaced_after_rename(BranchId branch, NodeId displaced);
  std::optional<ObjectMetadata> interposed_object_metadata(Pid pid, std::string_view path);
  std::optional<ObjectMetadata> object_metadata_in_branch(BranchId branch, Pid pid,
                                                          std::string_view volume_path);

  // ---- Snapshots and branches -------------------------------------------------------

  // Snapshots the branch of the engine's own process (the default branch).
  FsResult<SnapshotId> snapshot_create(std::optional<std::string> name);
  FsResult<SnapshotId> snapshot_create_inner(BranchId branch, std::optional<std::string> name,
                                             bool implicit);
  [[nodiscard]] std::vector<std::pair<SnapshotId, std::optional<std::string>>> snapshot_list();
  [[nodiscard]] std::vector<std::pair<std::filesystem::path, std::string>>
  collect_upper_layer_files(BranchId branch);
  FsResult<BranchId> branch_create_from_snapshot_with_policy(
      const SnapshotId& snapshot, std::optional<std::string> name,
      std::optional<std::string> workspace_prefix, std::optional<PathPolicyConfig> path_policy);
  struct BranchListing {
    BranchId id;
    std::optional<std::string> name;
    std::optional<SnapshotId> parent;  // absent for an implicit parent
    MaterializationMode materialization_mode = MaterializationMode::Lazy;
    bool sealed = false;
  };
  [[nodiscard]] std::vector<BranchListing> branch_list();
  [[nodiscard]] std::optional<PathPolicyConfig> branch_path_policy(BranchId branch);
  FsResult<void> materialize_lower_tree(BranchId branch, Pid pid, std::string_view directory);
  // Deletes a branch; Busy while processes are bound to it unless forced.
  // The default branch is never deleted: unbound processes work in it.
  FsResult<std::uint64_t> branch_delete(BranchId branch, bool force);
  struct RemovedBranch {
    std::optional<SnapshotId> parent;
    std::vector<ContentId> blobs;
  };
  FsResult<RemovedBranch> remove_branch_and_table(BranchId branch);
  std::uint64_t release_implicit_snapshot(std::optional<SnapshotId> parent);

  // ---- Node access -----------------------------------------------------------

  [[nodiscard]] std::optional<Node> get_node_clone(BranchId branch, NodeId node);
  [[nodiscard]] std::optional<Branch> branch_clone(BranchId branch);
  [[nodiscard]] const PathPolicyConfig& branch_path_policy(const Branch& branch) const;
  [[nodiscard]] bool ignore_case() const {
    return config_.case_sensitivity == CaseSensitivity::InsensitivePreserving;
  }
  NodeId allocate_node_id() { return next_node_id_->fetch_add(1); }

 private:
  FsCore(FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
         std::shared_ptr<qv_platform::HostCalls> host);
  void create_root_directory();
  static FsResult<std::unique_ptr<FsCore>> assemble(
      FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
      std::shared_ptr<qv_platform::HostCalls> host, bool storage_given);
  FsResult<void> set_up_overlay(bool storage_given);

  void log_permission_event(std::string_view operation, std::optional<std::string_view> path,
                            const Node& node, const User& user, bool want_read, bool want_write,
                            bool want_exec, bool allow_read, bool allow_write, bool allow_exec,
                            bool decision) const;
  void log_sticky_event(Pid pid, NodeId dir_id, const Node& dir, std::string_view child_kind,
                        std::uint32_t child_uid, std::uint32_t user_uid, std::string_view operation,
                        std::optional<std::string_view> trailing);
  void append_to_sticky_log(std::string_view line);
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
  [[nodiscard]] bool branch_exists(BranchId branch);
  // The parent and the last name of a path, as creating operations split it.
  struct NameSplit {
    std::optional<std::string> parent;
    std::optional<std::string> name;  // a normal, valid UTF-8 component
  };
  static NameSplit split_parent_name(std::string_view path);
  // The split of a path that is to receive a new name: InvalidArgument when
  // it has no parent, InvalidName when its last component cannot be a name.
  struct NewName {
    std::string parent;
    std::string name;
  };
  static FsResult<NewName> split_new_name(std::string_view path);
  // What every file creation does once the parent is found: the parent's
  // permission and name checks, the node with its empty content, its link
  // and owner, and the handle the creator gets.
  FsResult<HandleId> create_file_under(BranchId branch, Pid pid, std::string_view path,
                                       NodeId parent, std::string_view name,
                                       const std::optional<User>& user, const OpenOptions& options);
  // The same for a directory: the caller's write and search on the parent,
  // the node with its owner and mode, its link and the branch's record of it.
  FsResult<void> make_directory_under(BranchId branch, std::string_view path, NodeId parent,
                                      std::string_view name, const std::optional<User>& user,
                                      std::uint32_t mode);
  FsResult<Resolved> resolve_dir_for_new_name_in_branch(BranchId branch, Pid pid,
                                                        std::string_view parent,
                                                        const std::optional<User>& user);
  void set_owner_of_new_node(BranchId branch, NodeId node, const std::optional<User>& user);
  // Whether unlink may take the name `resolved` reached: a parent, a node
  // that is no directory, and the parent's write, search and sticky rules.
  FsResult<void> check_file_removable(BranchId branch, Pid pid, const Resolved& resolved);
  // How taking a name away ended.
  enum class NameRemoval : std::uint8_t {
    Removed,
    NameMoved,  // the name no longer names the resolved node: resolve again
    NotEmpty,   // a directory gained an entry since it was checked
  };
  // Takes `resolved.name` out of its parent under one hold, while it still
  // names `resolved.node` and, for a directory, while that has no entries:
  // the node loses its link (a directory all of them), gets a new change
  // time, its handles are marked deleted, and it goes once neither a name
  // nor an open handle keeps it.
  NameRemoval take_name_away(BranchId branch, const Resolved& resolved);
  // Whether rmdir takes a link that stands for a directory (kinds 1 and 2).
  enum class DirectoryLinks : std::uint8_t { Removable, Refused };
  // The checks of rmdir on an upper node and the removal of its name:
  // false when the name moved meanwhile.
  FsResult<bool> remove_directory_name(BranchId branch, Pid pid, std::string_view path,
                                       const Resolved& resolved, DirectoryLinks links);
  // The class rule of an open on an object still only in the lower layer,
  // by its lower owner and mode, before it is copied up.
  FsResult<void> check_lower_access(Pid pid, const Attributes& lower, const OpenOptions& options);
  // The permission and share-mode checks of every open.
  FsResult<void> check_open(BranchId branch, Pid pid, std::string_view path,
                            const OpenOptions& options, NodeId node, bool log_decision);
  // What a read or a write takes from a file handle, under one hold of the
  // handle table: InvalidArgument for no open file by that id, AccessDenied
  // when it was not opened for the access asked.
  struct FileAccess {
    BranchId branch;
    NodeId node = 0;
    std::string stream;
    std::string path;
    bool append = false;
  };
  FsResult<FileAccess> file_access(HandleId handle, bool for_write);
  FsResult<HandleId> make_file_handle(BranchId branch, Pid pid, std::string path,
                                      const OpenOptions& options, NodeId node);
  FsResult<void> truncate_resolved(BranchId branch, std::string_view path, NodeId node,
                                   std::uint64_t size);
  FsResult<void> check_may_write(BranchId branch, Pid pid, NodeId node);
  // A node's attributes; a host-backed file in interpose mode reports the
  // size of its backstore file, which holds its bytes.
  FsResult<Attributes> host_backed_attributes(BranchId branch, std::string_view path, NodeId node);
  // The merged listing of a directory: lower entries (with their status),
  // optionally the backstore's, then the upper children.
  FsResult<std::vector<ListingEntry>> merged_listing(
      BranchId branch, Pid pid, std::string_view path,
      const std::optional<std::map<std::string, NodeId>>& children, bool with_backstore,
      bool lower_errors_fail);
  // The rules a rename's destination must pass under its flags: the POSIX
  // ones, the case-only respelling, or the Windows-style ones. `in_branch`
  // says the rename names its branch rather than running in the caller's.
  FsResult<void> check_rename_destination(BranchId branch, Pid pid, std::string_view to,
                                          bool source_is_dir,
                                          const std::optional<Node>& destination, bool case_only,
                                          std::uint32_t flags, bool in_branch);
  FsResult<void> check_windows_rename_target(bool source_is_dir, std::string_view path,
                                             BranchId branch, Pid pid,
                                             const std::optional<Node>& destination,
                                             std::uint32_t flags, bool in_branch);
  struct EagerResult {
    std::uint64_t files = 0;
    bool reflink = false;
  };
  // The registrations above, in an explicitly named branch: a copy-up for
  // another branch than the caller's must land in that branch.
  FsResult<NodeId> register_fd_node_in_branch(BranchId branch, Pid pid, std::string_view path,
                                              std::string_view host_path,
                                              const Attributes& attributes,
                                              std::optional<std::uint64_t> host_identity);
  FsResult<NodeId> register_lower_copyup_node_in_branch(BranchId branch, Pid pid,
                                                        std::string_view path,
                                                        std::string_view volume_path,
                                                        const Attributes& lower);
  // The backstore's root joined with a volume path; none without a usable
  // root or when the result would leave the root.
  [[nodiscard]] std::optional<std::filesystem::path> backstore_host_path(
      std::string_view volume_path) const;
  // Places a lower file at its backstore path for an interposed copy-up:
  // cloned where the backstore's volume can, else copied.
  FsResult<void> copy_lower_file_for_move(const std::filesystem::path& source,
                                          const std::filesystem::path& destination);
  FsResult<EagerResult> materialize_eagerly(BranchId branch, NodeId root, const Snapshot& source);
  std::shared_ptr<std::mutex> stream_write_lock(BranchId branch, NodeId node,
                                                const std::string& stream);
  // The blob a write may change in place, with the stream's size: the
  // stream's own (cloned first while shared, made for a new stream), and
  // registered as being written in the same hold. Called with the stream's
  // write lock held.
  struct OwnedBlob {
    ContentId blob = 0;
    std::uint64_t size = 0;
  };
  FsResult<OwnedBlob> own_stream_blob(const NodeTables::BlobWrite& write);
  // Ends the registration `own_stream_blob` made, however the write ends.
  class BlobWriteScope {
   public:
    BlobWriteScope(Guarded<NodeTables>& tables, NodeTables::BlobWrite write)
        : tables_(tables), write_(std::move(write)) {}
    ~BlobWriteScope();
    BlobWriteScope(const BlobWriteScope&) = delete;
    BlobWriteScope& operator=(const BlobWriteScope&) = delete;

   private:
    Guarded<NodeTables>& tables_;
    NodeTables::BlobWrite write_;
  };

  friend class TemporaryBranchBinding;

  FsConfig config_;
  std::optional<std::string> visible_subdir_;
  std::shared_ptr<storage::StorageBackend> storage_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  NodeTablesRef node_tables_;
  std::shared_ptr<Guarded<SnapshotMap>> snapshots_ = std::make_shared<Guarded<SnapshotMap>>();
  std::shared_ptr<Guarded<BranchMap>> branches_ = std::make_shared<Guarded<BranchMap>>();
  std::shared_ptr<std::atomic<std::uint64_t>> next_node_id_ =
      std::make_shared<std::atomic<std::uint64_t>>(kRootNodeId);
  std::shared_ptr<LowerFs> lower_;
  std::shared_ptr<storage::Backstore> backstore_;
  Guarded<std::map<HandleId, Handle>> handles_;
  std::atomic<std::uint64_t> next_handle_id_{1};
  Guarded<std::unordered_map<Pid, BranchId>> bindings_;
  Guarded<std::unordered_map<Pid, User>> identities_;
  Guarded<std::unordered_map<Pid, std::uint32_t>> process_keys_;
  struct StreamKey {
    BranchId branch;
    NodeId node;
    std::string stream;
    auto operator<=>(const StreamKey&) const = default;
  };
  Guarded<std::map<StreamKey, std::shared_ptr<std::mutex>>> stream_write_locks_;
  EventSinks event_sinks_;
  bool trace_permissions_ = false;
  std::optional<std::filesystem::path> sticky_log_path_;
  std::atomic<bool> symlinks_present_{false};
  std::atomic<std::uint64_t> reflinked_copy_ups_{0};
  std::atomic<std::uint64_t> copied_copy_ups_{0};
};

}  // namespace quorvelfs_core::vfs
