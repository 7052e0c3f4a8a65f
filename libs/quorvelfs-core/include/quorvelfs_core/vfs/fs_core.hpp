#pragma once
// The copy-on-write file-system engine: one per mounted volume. Its public
// face is the operations a volume's users make, POSIX-shaped, each taking a
// `Caller` (a process, and the branch it names, if any); every operation
// runs on the calling thread and any number of threads may call at once.
//
// The engine is a composition of collaborators, each with its own lock:
// the process registry, the permission rules, the resolver, the handle
// table, the branch and snapshot records with the node tables, the upper
// tree's entry changes, copy-up and the host interposer.
//
// Lock order where locks nest: snapshots, then branches; handles before node
// tables; a stream's write lock before node tables; node tables before the
// content backend's and the event sinks'. Resolution never holds branches
// and node tables together, and no engine lock is held while the lower
// layer or the host is called.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/commit_pacer.hpp"
#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/persistence.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/storage/backstore.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/branch_store.hpp"
#include "quorvelfs_core/vfs/caller.hpp"
#include "quorvelfs_core/vfs/copy_up.hpp"
#include "quorvelfs_core/vfs/events.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "quorvelfs_core/vfs/handle_table.hpp"
#include "quorvelfs_core/vfs/host_interposer.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_core/vfs/permissions.hpp"
#include "quorvelfs_core/vfs/process_registry.hpp"
#include "quorvelfs_core/vfs/resolver.hpp"
#include "quorvelfs_core/vfs/upper_tree.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

// Told of each write once its blob is the stream's own and registered as
// in flight, before the bytes go to the content backend. Tests that run
// another operation while a write is in flight hold the write there (the
// backend's own call would hold the blob's file lock); nothing else does.
using BlobWriteObserver = std::function<void(const NodeTables::BlobWrite&)>;

// What a persistent engine is opened with besides its configuration; the
// defaults serve every host, tests choose the rest.
struct PersistentOptions {
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  // When the committer runs; none: about once a second.
  std::unique_ptr<CommitPacer> pacer = {};
  // Told of each stage of every store write.
  CommitStageObserver at_stage = {};
  BlobWriteObserver before_blob_write = {};
};

// The text a store keeps of the configuration it was made for:
// "case=<Sensitive|InsensitivePreserving>;lower=<None|Some(\"path\")>;
// visible=<None|Some(\"text\")>". Compared as text on every open, so its
// form never changes.
[[nodiscard]] std::string store_fingerprint(const FsConfig& config);

struct FsStats {
  std::uint64_t memory = 0;
  std::uint64_t spilled = 0;
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
};

// How a rename treats its destination. A POSIX rename replaces what is
// there under the POSIX rules; the Windows-style forms refuse an existing
// destination unless asked to replace it.
struct RenameFlags {
  static constexpr std::uint32_t kPosix = 2;          // the whole low byte
  static constexpr std::uint32_t kReplace = 1u << 0;  // replace an existing destination
  static constexpr std::uint32_t kPosixSemantics = 1u << 8;
  static constexpr std::uint32_t kIgnoreReadOnly = 1u << 16;

  static constexpr bool is_posix(std::uint32_t flags) { return (flags & 0xFF) == kPosix; }
};

class FsCore {
 public:
  using NodeTablesRef = std::shared_ptr<Guarded<NodeTables>>;
  using ListingEntry = std::pair<DirEntry, Attributes>;
  // The names a listing gives: as stored, or the bytes a host that wrote no
  // UTF-8 gave them ("user.quorvelfs.rawname"), where a node keeps those.
  enum class ListedNames { stored, raw };
  static constexpr std::uint32_t kRenamePosix = RenameFlags::kPosix;

  // ---- Construction and setup ----------------------------------------------------------

  // Builds an engine with the content storage its configuration names; it
  // reaches the host through `host`. A `Persistent` configuration opens
  // its store (open_persistent).
  static FsResult<std::unique_ptr<FsCore>> create(
      FsConfig config,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  // Builds an engine over a content backend the caller made.
  static FsResult<std::unique_ptr<FsCore>> create_with_storage(
      FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  // Opens the engine kept in the store directory that a `Persistent` or
  // `HostFs` configuration names (any other is InvalidArgument): the blob
  // files and the metadata store under it, locked for this engine alone. A
  // new directory gets branch 0 and its root; an existing store, made for
  // the same case sensitivity, lower root and visible sub-directory, is
  // loaded, and the blob files and sizes a crash left behind are repaired.
  // Store refusals are Io errors whose text names the reason.
  static FsResult<std::unique_ptr<FsCore>> open_persistent(FsConfig config,
                                                           PersistentOptions options = {});

  FsCore(const FsCore&) = delete;
  FsCore& operator=(const FsCore&) = delete;
  // A persistent engine stops its committer and commits once more.
  ~FsCore();

  // Installs a lower layer over `path`; needs exclusive access.
  FsResult<void> set_overlay_root(const std::filesystem::path& path);

  // ---- Switching the content backend ----------------------------------------------------
  //
  // Each of these needs the engine alone: no other operation may run on it
  // meanwhile (the C interface makes sure of that). A switch is refused with
  // Busy while any node of any branch or snapshot holds a content, since
  // the new backend would hand those ids to other files; InvalidArgument
  // for a block size that is 0 or not a power of two, or a capacity of 0,
  // before any file is made. A failed switch keeps the backend and the
  // configuration as they were; a backing file already made stays on disk.

  // Keeps contents in the existing file or device at `device_path`.
  FsResult<void> set_backstore_bump_allocator(const std::filesystem::path& device_path,
                                              std::uint64_t block_size);
  // Keeps contents in a new backing file of `capacity_bytes`, made in the
  // directory QUORVELFS_BUMP_BACKING_DIR names (when set and not empty), else
  // in the system's temporary directory.
  FsResult<void> create_backstore_bump_allocator(std::uint64_t capacity_bytes,
                                                 std::uint64_t block_size);
  // The same, with the backing file made in `backing_dir`.
  FsResult<void> create_backstore_bump_allocator_in_dir(std::uint64_t capacity_bytes,
                                                        std::uint64_t block_size,
                                                        const std::filesystem::path& backing_dir);

  // Places file data as extents on a block device of `capacity_bytes`, for
  // kernel-offloaded I/O: the kernel moves the bytes, the engine only says
  // where they lie (blockmap_file, complete_io).
  FsResult<void> set_device_allocator(std::uint64_t capacity_bytes, std::uint64_t block_size);

  [[nodiscard]] const FsConfig& config() const { return config_; }
  [[nodiscard]] FsStats stats();
  [[nodiscard]] storage::StorageBackend& storage() const { return *storage_; }
  [[nodiscard]] const std::shared_ptr<LowerFs>& lower() const { return lower_; }
  [[nodiscard]] const std::shared_ptr<storage::Backstore>& backstore() const { return backstore_; }
  [[nodiscard]] EventSinks& event_sinks() { return event_sinks_; }
  // The shared state a commit layer holds beside the engine.
  [[nodiscard]] const NodeTablesRef& node_tables() const { return node_tables_; }
  // The commit layer of a persistent engine; null for one in memory.
  [[nodiscard]] const std::shared_ptr<Persistence>& persistence() const { return persistence_; }
  [[nodiscard]] NodeId next_node_id() const { return next_node_id_->load(); }

  // The collaborators, for hosts and tests that need one of their own
  // questions answered.
  [[nodiscard]] ProcessRegistry& processes() { return processes_; }
  [[nodiscard]] Permissions& permissions() { return permissions_; }
  [[nodiscard]] Resolver& resolver() { return resolver_; }
  [[nodiscard]] HandleTable& handles() { return handles_; }
  [[nodiscard]] BranchStore& branches() { return branches_; }
  [[nodiscard]] UpperTree& upper_tree() { return tree_; }
  [[nodiscard]] CopyUp& copy_up() { return copy_up_; }
  [[nodiscard]] HostInterposer& interposer() { return interposer_; }

  // Registers a calling process with its identity (see ProcessRegistry).
  Pid register_process_with_groups(Pid pid, std::uint32_t group_key, std::uint32_t uid,
                                   std::uint32_t gid, const std::vector<std::uint32_t>& groups);

  // ---- Files ---------------------------------------------------------------------------

  // Makes a new regular file and opens it; AlreadyExists when the name is
  // taken (in the lower layer too, for a caller in its own branch).
  FsResult<HandleId> create(Caller caller, std::string_view path, const OpenOptions& options);
  // Opens an existing object; one only the lower layer has is copied up
  // first, once the caller may have the access it asks for.
  FsResult<HandleId> open(Caller caller, std::string_view path, const OpenOptions& options);
  FsResult<HandleId> open_by_id(Caller caller, NodeId node, const OpenOptions& options);
  FsResult<std::size_t> read(Pid pid, HandleId handle, std::uint64_t offset,
                             std::span<char> buffer);
  FsResult<std::size_t> write(Pid pid, HandleId handle, std::uint64_t offset,
                              std::string_view bytes);
  FsResult<void> close(Pid pid, HandleId handle);
  // Shortening or growing a file needs write permission on it.
  FsResult<void> truncate(Caller caller, std::string_view path, std::uint64_t size);
  // The physical extents behind a file's range, for kernel-offloaded I/O.
  FsResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> blockmap_file(
      BranchId branch, std::string_view path, std::uint64_t offset, std::uint64_t length,
      bool for_write);
  FsResult<void> complete_io(BranchId branch, std::string_view path, std::uint64_t offset,
                             std::uint64_t length, bool for_write);

  // ---- Names -----------------------------------------------------------------------------

  FsResult<void> mkdir(Caller caller, std::string_view path, std::uint32_t mode);
  // A regular file, FIFO, device or socket by the file type in `mode`.
  FsResult<void> mknod(Caller caller, std::string_view path, std::uint32_t mode,
                       std::uint64_t rdev);
  FsResult<void> symlink(Caller caller, std::string_view target, std::string_view link_path,
                         LinkKind link_kind);
  FsResult<void> link(Caller caller, std::string_view existing, std::string_view new_path);
  FsResult<void> unlink(Caller caller, std::string_view path);
  FsResult<void> rmdir(Caller caller, std::string_view path);
  // `flags`: RenameFlags.
  FsResult<void> rename(Caller caller, std::string_view from, std::string_view to,
                        std::uint32_t flags);

  // ---- Names in a directory known by its node ---------------------------------------------
  //
  // The requests a volume makes most, on the name `name` in the directory
  // node `directory` of the caller's tree, found by that node where a walk
  // of the directory's path from the root costs a step per level: a deep
  // tree then costs each request what a shallow one does. Each answers
  // what its path form answers for the directory's path joined with the
  // name, except that search permission is needed on the directory alone,
  // as a descriptor of it needs. Nothing (std::nullopt) where a path would
  // add to the answer, and the caller then makes the request by path: the
  // caller names a branch or some process is bound to one (the node is one
  // of the default branch's), a lower layer is installed, paths are
  // mapped (mirroring), an event sink listens (events carry paths), the node is
  // no directory of the default branch, or the name is "." or "..".

  // The child's node and attributes.
  struct ChildAttributes {
    NodeId node = 0;
    Attributes attributes;
  };
  std::optional<FsResult<ChildAttributes>> getattr_in(Caller caller, NodeId directory,
                                                      std::string_view name);
  // The new directory's node.
  std::optional<FsResult<NodeId>> mkdir_in(Caller caller, NodeId directory, std::string_view name,
                                           std::uint32_t mode);
  std::optional<FsResult<void>> rmdir_in(Caller caller, NodeId directory, std::string_view name);
  // What readdir_plus_raw lists at the directory's path, with read and
  // search permission needed on the directory alone; no name is involved,
  // so only the directory decides whether it is taken by node.
  std::optional<FsResult<std::vector<ListingEntry>>> readdir_plus_raw_in(Caller caller,
                                                                         NodeId directory);

  // ---- Attributes ----------------------------------------------------------------------------

  FsResult<Attributes> getattr(Caller caller, std::string_view path);
  // What getattr answers, and what answered it: a node of the upper tree
  // (with the branch the path was walked in), the lower layer, or a
  // backstore entry reconciled on the way (while mirroring, which may have
  // made a node). A volume's look-up then learns from one walk both the
  // attributes and what the object's id is formed from.
  struct FoundAttributes {
    enum class Source : std::uint8_t { upper, lower, backstore };
    Attributes attributes;
    Source source = Source::upper;
    BranchId branch;
    NodeId node = 0;  // upper only
  };
  FsResult<FoundAttributes> getattr_found(Caller caller, std::string_view path);
  FsResult<void> set_mode(Caller caller, std::string_view path, std::uint32_t mode);
  // An id of all ones leaves that id unchanged.
  FsResult<void> set_owner(Caller caller, std::string_view path, std::uint32_t uid,
                           std::uint32_t gid);
  // Explicit times need ownership; setting them to now needs ownership or
  // write permission (checked while permissions are enforced).
  FsResult<void> set_times(Caller caller, std::string_view path, const NodeTimes& times);
  FsResult<void> set_times_to_now(Caller caller, std::string_view path);
  FsResult<std::string> readlink(Caller caller, std::string_view path);
  FsResult<std::string> xattr_get(Caller caller, std::string_view path, std::string_view name);
  // Copies a lower-only object up first, as other changes do.
  FsResult<void> xattr_set(Caller caller, std::string_view path, std::string_view name,
                           std::string_view value);
  FsResult<std::vector<std::string>> xattr_list(Caller caller, std::string_view path);
  // Removes `name`, as writing does; NotFound when the object has no such
  // attribute. A lower-only object has none, so nothing is copied up.
  FsResult<void> xattr_remove(Caller caller, std::string_view path, std::string_view name);

  // ---- Open files' attributes -----------------------------------------------------------------
  //
  // The same changes as above, made to the file an open handle holds
  // (fstat, ftruncate, fchmod, fchown, futimens): a file removed while open
  // has no path left, yet its opens still reach it. Any open file handle
  // serves, whatever access it was opened with; InvalidArgument for none.

  FsResult<Attributes> getattr_of_open_file(Pid pid, HandleId handle);
  FsResult<void> truncate_open_file(Pid pid, HandleId handle, std::uint64_t size);
  FsResult<void> set_mode_of_open_file(Pid pid, HandleId handle, std::uint32_t mode);
  FsResult<void> set_owner_of_open_file(Pid pid, HandleId handle, std::uint32_t uid,
                                        std::uint32_t gid);
  FsResult<void> set_times_of_open_file(Pid pid, HandleId handle, const NodeTimes& times);

  // ---- Directory listings ----------------------------------------------------------------------

  // Lower entries, then (while mirroring) backstore entries, then upper
  // children, each replacing an entry of the same name (folded, unless the
  // lower layer tells names apart by case); sorted by name bytes.
  FsResult<std::vector<ListingEntry>> readdir_plus(Caller caller, std::string_view path);
  // The same, with names replaced by the "user.quorvelfs.rawname" bytes.
  FsResult<std::vector<ListingEntry>> readdir_plus_raw(Caller caller, std::string_view path);
  FsResult<HandleId> opendir(Caller caller, std::string_view path);
  // The next entry of a directory handle, or none at the end.
  FsResult<std::optional<DirEntry>> readdir(Pid pid, HandleId handle);

  // ---- Snapshots and branches
  // --------------------------------------------------------------------

  // Snapshots the branch of the engine's own process (the default branch).
  FsResult<SnapshotId> snapshot_create(std::optional<std::string> name);
  FsResult<SnapshotId> snapshot_create_inner(BranchId branch, std::optional<std::string> name,
                                             bool implicit);
  [[nodiscard]] std::vector<std::pair<SnapshotId, std::optional<std::string>>> snapshot_list();
  FsResult<BranchId> branch_create_from_snapshot_with_policy(
      const SnapshotId& snapshot, std::optional<std::string> name,
      std::optional<std::string> workspace_prefix, std::optional<PathPolicyConfig> path_policy);
  [[nodiscard]] std::vector<BranchStore::Listing> branch_list() { return branches_.list(); }
  // Deletes a branch; Busy while processes are bound to it unless forced.
  // The default branch is never deleted: unbound processes work in it.
  // Answers the bytes of the contents that went with it; an implicit parent
  // snapshot no other branch is made from goes too.
  FsResult<std::uint64_t> branch_delete(BranchId branch, bool force);

  // ---- Change events ---------------------------------------------------------------------

  void emit_event(EventKind event);
  // Builds a `Created` event from path bytes only when events are on.
  void emit_created(std::string_view path);

 private:
  FsCore(FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
         std::shared_ptr<qv_platform::HostCalls> host);
  static FsResult<std::unique_ptr<FsCore>> assemble(
      FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
      std::shared_ptr<qv_platform::HostCalls> host, bool storage_given);
  FsResult<void> set_up_overlay(bool storage_given);
  void create_root_directory();
  // The common tail of the switches.
  FsResult<void> refuse_switch_while_contents_exist();
  FsResult<void> switch_to_new_backing_file(std::string_view log_prefix,
                                            std::uint64_t capacity_bytes, std::uint64_t block_size,
                                            const std::filesystem::path& backing_dir);

  // ---- Names in a directory known by its node (names_in_directory.cpp) -------------------

  // The view of a request by node, when nothing but the upper tree of the
  // default branch can answer it and `directory` is a directory there.
  std::optional<BranchView> view_by_node(Caller caller, NodeId directory, std::string_view name);
  // The same for a request on the directory itself.
  std::optional<BranchView> view_of_directory_node(Caller caller, NodeId directory);

  // ---- Shared steps of the operations (operation_steps.cpp) ------------------------------

  // Whether a new name is taken: by an upper node, or, for a caller in its
  // own branch, by a visible lower object too.
  FsResult<bool> name_taken(const BranchView& view, std::string_view path);
  // The directory a new name goes into, copied up first when only the
  // lower layer has it.
  FsResult<Resolved> parent_for_new_name(const BranchView& view, std::string_view parent);
  // What a path names, for a step that changes it in place: a caller in
  // its own branch copies a lower-only object up first; a named branch
  // shows its own nodes only.
  FsResult<Resolved> resolved_copying_up(const BranchView& view, std::string_view path);
  // A caller's path with the branch's links expanded (for a caller in its
  // own branch, where host paths are served).
  FsResult<std::string> expanded_path(const BranchView& view, std::string_view path);
  // The directory-change checks on `directory` of the view's branch, with
  // the child whose name changes; NotFound when the directory is not in the
  // branch's own table.
  FsResult<void> check_directory_change(const BranchView& view, NodeId directory,
                                        const Node* child);
  FsResult<void> check_may_write(const BranchView& view, NodeId node);
  // NoSpace when `growth` more metadata bytes would take the volume past its
  // ceiling; file bytes and metadata bytes share one.
  FsResult<void> check_metadata_room(const NodeTables& tables, std::uint64_t growth) const;
  // Write and search on the directory a new name goes into.
  FsResult<void> check_creation(const BranchView& view, NodeId parent);
  // Makes and names a new node for a creator: the parent's checks, the node
  // with the creator as owner, its name; a node that cannot be named goes.
  FsResult<NodeId> add_new_node(const BranchView& view, NodeId parent, std::string_view name,
                                NodeId node);
  // Whether a directory shows entries: upper children, visible lower
  // entries, or (while mirroring) backstore entries not whited out.
  FsResult<bool> directory_has_entries(BranchId branch, std::string_view path,
                                       const DirChildren* children);
  // InvalidName where a persistent engine would have to record `path` as a
  // whiteout or opaque directory that is not UTF-8: its store keeps them
  // as text, and one it cannot write would fail every later commit.
  FsResult<void> check_storable_overlay_key(std::string_view path) const;

  // ---- File steps (file_io.cpp) ---------------------------------------------------------

  FsResult<void> check_lower_access(const BranchView& view, const Attributes& lower,
                                    const OpenOptions& options);
  FsResult<void> check_open(const BranchView& view, std::string_view path,
                            const OpenOptions& options, NodeId node);
  // A read-only handle on the lower file at `path`, which the branch has no
  // copy of, reading it in place.
  FsResult<HandleId> open_lower_in_place(const BranchView& view, std::string_view path,
                                         const OpenOptions& options);
  FsResult<std::size_t> read_lower_in_place(const HandleTable::FileAccess& access,
                                            std::uint64_t offset, std::span<char> buffer);
  FsResult<HandleId> make_file_handle(const BranchView& view, std::string path,
                                      const OpenOptions& options, NodeId node);
  FsResult<void> truncate_resolved(BranchId branch, std::string_view path, NodeId node,
                                   std::uint64_t size);
  // The blob a write may change in place, with the stream's size: the
  // stream's own (cloned first while shared, made for a new stream), and
  // registered as being written in the same hold. Called with the stream's
  // write lock held.
  struct OwnedBlob {
    ContentId blob = 0;
    std::uint64_t size = 0;
  };
  FsResult<OwnedBlob> own_stream_blob(const NodeTables::BlobWrite& write);
  std::shared_ptr<std::mutex> stream_write_lock(const NodeTables::BlobWrite& stream);

  // ---- Removal steps (remove.cpp) -------------------------------------------------------

  // Whether rmdir takes a link that stands for a directory (kinds 1 and 2).
  enum class DirectoryLinks : std::uint8_t { Removable, Refused };
  // The checks of rmdir on an upper node and the removal of its name:
  // false when the name moved meanwhile.
  FsResult<bool> remove_directory_name(const BranchView& view, std::string_view path,
                                       const Resolved& resolved, DirectoryLinks links);
  // The host object an interposed removal works on, or none when the
  // engine removes the name itself.
  FsResult<std::optional<std::filesystem::path>> interposed_removal_target(const BranchView& view,
                                                                           std::string_view path);

  // ---- Rename steps (rename.cpp) ----------------------------------------------------------

  FsResult<void> check_rename_destination(const BranchView& view, std::string_view to,
                                          bool source_is_dir,
                                          const std::optional<Node>& destination, bool case_only,
                                          std::uint32_t flags);
  FsResult<void> check_windows_rename_target(const BranchView& view, std::string_view to,
                                             bool source_is_dir,
                                             const std::optional<Node>& destination,
                                             std::uint32_t flags);
  FsResult<void> check_rename_onto_lower_object(BranchId branch, bool source_is_dir,
                                                std::string_view to);
  std::optional<ObjectMetadata> object_metadata(const BranchView& view, std::string_view path);

  // ---- Attribute and listing steps ----------------------------------------------------------

  // The view an open handle's file is changed in: the caller's identity in
  // the handle's branch, and the file's node and path.
  struct OpenFile {
    BranchView view;
    NodeId node = 0;
    std::string path;
  };
  FsResult<OpenFile> open_file(Pid pid, HandleId handle);
  // The mode, owner and time changes of a resolved node, after the checks
  // that need its path.
  FsResult<void> store_mode(const BranchView& view, NodeId node, std::string_view path,
                            std::uint32_t mode);
  FsResult<void> store_owner(const BranchView& view, NodeId node, std::string_view path,
                             std::uint32_t uid, std::uint32_t gid);
  FsResult<void> store_times(const BranchView& view, NodeId node, std::string_view path,
                             const NodeTimes& times);

  // A node's attributes; a host-backed file reports the size of its
  // backstore file while mirroring, which holds its bytes.
  FsResult<Attributes> node_attributes(const BranchView& view, std::string_view path, NodeId node);
  // The lower entries and (where `upper_directory` is given) that upper
  // directory's children, merged as readdir_plus says.
  FsResult<std::vector<ListingEntry>> merged_listing(const BranchView& view, std::string_view path,
                                                     std::optional<NodeId> upper_directory,
                                                     ListedNames names, bool with_backstore,
                                                     bool lower_errors_fail);
  // readdir_plus and readdir_plus_raw, in one pass over the children.
  FsResult<std::vector<ListingEntry>> listing_with_attributes(Caller caller, std::string_view path,
                                                              ListedNames names);
  FsResult<std::vector<DirEntry>> list_directory(const BranchView& view, std::string_view path);

  // ---- Persistent engines (persistent_open.cpp) ----------------------------------------------

  // A new store: branch 0 and its root written whole.
  FsResult<void> bootstrap_store(persist::Store& store, std::string_view fingerprint);
  // An existing store: tidied and loaded in place of what construction made.
  FsResult<void> load_store(persist::Store& store);
  // Deletes the blob files no stored node refers to; their count.
  FsResult<std::uint64_t> sweep_unreferenced_blobs(persist::Store& store);
  // Gives each stream of every branch the length its blob file has: bytes
  // written after the last commit are kept.
  void repair_stream_sizes();

  // ---- Branch steps (branches.cpp) ------------------------------------------------------------

  // What a snapshot stores beside the branch's committed rows.
  struct SnapshotRows {
    std::span<const NodeTables::Change> pending;  // drained from the branch
    std::span<const NodeTables::PrivateCopy> private_copies;
  };
  // Writes the snapshot's rows: the branch's pending changes, then the
  // branch's rows moved under the snapshot, with the snapshot's private
  // copies stored apart from the branch's nodes.
  FsResult<void> write_snapshot_rows(Persistence::StoreLock& held, BranchId branch,
                                     const SnapshotId& id, const Snapshot& snapshot,
                                     const SnapshotRows& rows);
  struct RemovedBranch {
    std::optional<SnapshotId> parent;
    // Only in a persistent engine, and none while files stay open in the
    // branch: those blobs wait for its last handle.
    std::vector<ContentId> unreferenced_blobs;
  };
  FsResult<RemovedBranch> remove_branch_and_table(BranchId branch);
  // Drops the table of a deleted branch whose files were open once the last
  // handle in it has closed, and gives back the blobs that were waiting for it.
  void forget_retired_branch(BranchId branch);
  // Removes an implicit snapshot once no branch is made from it; the bytes
  // reclaimed. Never fails: a failure is logged and leaves the snapshot.
  std::uint64_t release_implicit_snapshot(const std::optional<SnapshotId>& snapshot);

  std::vector<std::pair<std::filesystem::path, std::string>> collect_upper_layer_files(
      BranchId branch);

  FsConfig config_;
  std::shared_ptr<storage::StorageBackend> storage_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  NodeTablesRef node_tables_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_node_id_ =
      std::make_shared<std::atomic<std::uint64_t>>(kRootNodeId);
  std::shared_ptr<LowerFs> lower_;
  std::shared_ptr<storage::Backstore> backstore_;
  EventSinks event_sinks_;

  ProcessRegistry processes_;
  Permissions permissions_;
  BranchStore branches_;
  HandleTable handles_;
  UpperTree tree_;
  HostInterposer interposer_;
  Resolver resolver_;
  CopyUp copy_up_;
  Guarded<std::map<NodeTables::BlobWrite, std::shared_ptr<std::mutex>>> stream_write_locks_;
  // Deleted branches whose tables stay while handles are open in them, each
  // with the blobs the store let go of when it was deleted. Taken after the
  // handle table and before the node tables.
  Guarded<std::map<BranchId, std::vector<ContentId>>> retired_branches_;
  std::shared_ptr<Persistence> persistence_;
  BlobWriteObserver before_blob_write_;
};

}  // namespace quorvelfs_core::vfs
