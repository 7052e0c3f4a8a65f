// Opening a persistent engine: the store directory, its lock and database,
// the load of an existing store and the repairs a crash may call for.

#include <fcntl.h>

#include <charconv>
#include <set>

#include "host_errors.hpp"
#include "log_targets.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::string_view kBlobDirectory = "blobs";

// The debug form of an optional text: None, or Some("...") quoted.
std::string optional_debug(const std::optional<std::string>& value) {
  // The quotes keep a missing value apart from the text "None", so the two give different
  // fingerprints.
  return value ? "Some(" + qv_base::quoted(*value) + ")" : "None";
}

FsResult<std::filesystem::path> store_directory(const BackstoreConfig& backstore) {
  if (const auto* persistent = std::get_if<backstore_config::Persistent>(&backstore))
    return persistent->root;
  if (const auto* host_fs = std::get_if<backstore_config::HostFs>(&backstore))
    return host_fs->root;
  // The other kinds of backstore name no root directory for a store.
  return std::unexpected(FsErrorKind::InvalidArgument);
}

// A blob file's name as a blob id: hexadecimal digits only.
std::optional<ContentId> blob_id_of(std::string_view name) {
  ContentId id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id, 16);
  // from_chars stops at the first character that is no digit without reporting an error: "1f.tmp"
  // would read as 0x1f. Comparing `end` with the end of the name turns it away, and `error`
  // catches a number too large for the id.
  if (name.empty() || error != std::errc() || end != name.data() + name.size())
    return std::nullopt;
  return id;
}

// The entries of a directory; none when it does not exist or is no directory.
FsResult<std::optional<std::vector<qv_platform::HostDirEntry>>> list_if_directory(
    qv_platform::HostCalls& host, const std::filesystem::path& path) {
  auto directory = host.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) {
    if (missing(directory.error()) || directory.error().code == ENOTDIR)
      return std::nullopt;
    return std::unexpected(host_failure(directory.error()));
  }
  return QV_TRY(from_host(host.getdents(directory->get())));
}

}  // namespace

// Two configurations that differ in case rule, lower root or visible subdirectory give different
// texts. The same text goes to Store::open and to bootstrap, so a change to its format also
// changes what existing stores are compared by.
std::string store_fingerprint(const FsConfig& config) {
  const std::optional<std::string> lower =
      config.overlay.lower_root ? std::optional(config.overlay.lower_root->string()) : std::nullopt;
  return "case=" + std::string(to_string(config.case_sensitivity)) +
         ";lower=" + optional_debug(lower) +
         ";visible=" + optional_debug(config.overlay.visible_subdir);
}

// The engine is assembled first. Then a new store is filled from it, or it is filled from an
// existing store, and only after that does persistence start and take the store over. A failure at
// any step returns its error and drops the half-built engine.
FsResult<std::unique_ptr<FsCore>> FsCore::open_persistent(FsConfig config,
                                                          PersistentOptions options) {
  const std::filesystem::path root = QV_TRY(store_directory(config.backstore));
  config.backstore = backstore_config::Persistent{root};
  // Must be taken before `config` is moved into assemble.
  const std::string fingerprint = store_fingerprint(config);
  std::shared_ptr<qv_platform::HostCalls> host = options.host;
  std::shared_ptr<storage::StorageBackend> storage =
      QV_TRY(storage::HostFsBackend::create(root, host));
  std::unique_ptr<FsCore> core = QV_TRY(assemble(std::move(config), storage, host, true));
  core->before_blob_write_ = std::move(options.before_blob_write);

  persist::Store::Opened opened = QV_TRY(persist::Store::open(root, fingerprint, *host));
  QV_TRY(make_dir_all(*host, root / kBlobDirectory));
  if (opened.created)
    QV_TRY(core->bootstrap_store(opened.store, fingerprint));
  else
    QV_TRY(core->load_store(opened.store));

  // Put together after the load, which replaces the contents of the tables and branches and sets
  // the next node id.
  PersistedState state{core->node_tables_,
                       core->branches_.branch_map(),
                       core->next_node_id_,
                       core->storage_,
                       host,
                       std::move(options.at_stage)};
  std::unique_ptr<CommitPacer> pacer =
      options.pacer ? std::move(options.pacer) : std::make_unique<IntervalPacer>();
  core->persistence_ =
      QV_TRY(Persistence::start(std::move(opened.store), std::move(state), std::move(pacer)));
  return core;
}

FsResult<void> FsCore::bootstrap_store(persist::Store& store, std::string_view fingerprint) {
  const BranchId main = BranchId::default_branch();
  const Branch branch = branches_.branch(main).value();  // construction made it
  std::vector<NodeTables::Change> root;
  {
    // One hold covers tracking, marking and draining, so no other change slips in between; it ends
    // before the store writes.
    auto tables = node_tables_->lock();
    tables->enable_tracking();
    // Made before tracking began: marked now, so the store receives it.
    tables->mark(main, branch.root);
    root = tables->drain_changes(main);
  }
  return store.bootstrap(fingerprint, branch, root, next_node_id_->load());
}

FsResult<void> FsCore::load_store(persist::Store& store) {
  QV_TRY(store.tidy_on_open());
  // This hold of the node tables ends with the statement, so the block below can take its own.
  persist::LoadedStore loaded = QV_TRY(store.load(*node_tables_->lock()));
  {
    auto tables = node_tables_->lock();
    // Tracking starts after the loaded tables are in place. Whatever was recorded up to then is
    // drained and thrown away, and so is the released list, so that the first commit does not act
    // on state that came from the store.
    tables->tables = std::move(loaded.tables);
    tables->enable_tracking();
    static_cast<void>(tables->drain_changes(std::nullopt));
    tables->released.clear();
  }
  {
    auto branches = branches_.branch_map()->lock();
    // Removes the branch made at construction, which the stored ones replace.
    branches->clear();
    for (Branch& branch : loaded.branches) {
      // Copied first, so the key does not refer into the branch being moved.
      const BranchId id = branch.id;
      branches->insert_or_assign(id, std::move(branch));
    }
  }
  {
    auto snapshots = branches_.snapshot_map()->lock();
    snapshots->clear();
    for (auto& [id, snapshot] : loaded.snapshots)
      snapshots->insert_or_assign(id, std::move(snapshot));
  }
  // New nodes continue from the stored counter and do not reuse the ids of loaded ones.
  next_node_id_->store(loaded.next_node_id);
  const std::uint64_t removed = QV_TRY(sweep_unreferenced_blobs(store));
  // Walks the branch map and node tables, so it has to follow the blocks that fill them.
  repair_stream_sizes();
  QV_INFO(log_targets::kPersistence, "reopened QuorvelFS store", {"removed_blobs", removed});
  return {};
}

// Compares the blob files on disk with the ids the store refers to, and removes the rest. A blob
// written but not yet recorded would look unreferenced too, so this belongs to opening, before the
// engine takes requests.
FsResult<std::uint64_t> FsCore::sweep_unreferenced_blobs(persist::Store& store) {
  auto* blobs = storage::backend_as<storage::HostFsBackend>(*storage_);
  if (blobs == nullptr)
    return 0;
  const std::set<ContentId> referenced = QV_TRY(store.referenced_blobs());
  const std::filesystem::path directory = blobs->root() / kBlobDirectory;
  const auto fan_out = QV_TRY(list_if_directory(*host_, directory));
  if (!fan_out)
    return 0;
  std::uint64_t removed = 0;
  for (const qv_platform::HostDirEntry& group : *fan_out) {
    const auto names = QV_TRY(list_if_directory(*host_, directory / group.name));
    if (!names)
      continue;
    for (const qv_platform::HostDirEntry& entry : *names) {
      const std::optional<ContentId> blob = blob_id_of(entry.name);
      // A file whose name is no blob id is left alone.
      if (!blob || referenced.contains(*blob))
        continue;
      QV_TRY(blobs->remove_blob(*blob));
      ++removed;
    }
  }
  return removed;
}

// Where the recorded size of a stream and the length of its blob file disagree, the file wins: a
// stream stored as 100 bytes over a file of 60 becomes 60. A blob that cannot be examined keeps
// its recorded size.
void FsCore::repair_stream_sizes() {
  auto* blobs = storage::backend_as<storage::HostFsBackend>(*storage_);
  std::vector<BranchId> branch_ids;
  {
    // The ids are copied out so that this hold ends before the node tables are locked; the two are
    // not held together here.
    auto branches = branches_.branch_map()->lock();
    for (const auto& [id, branch] : *branches)
      branch_ids.push_back(id);
  }
  struct Repair {
    BranchId branch;
    NodeId node = 0;
    std::string stream;
    std::uint64_t length = 0;
  };
  std::vector<Repair> repairs;
  bool links = false;
  // Held across both the walk and the changes below, so each stream noted is still there for
  // streams.at(), which throws on a missing name.
  auto tables = node_tables_->lock();
  for (const BranchId branch : branch_ids) {
    const NodeTable* table = tables->branch_table(branch);
    if (table == nullptr)
      continue;
    table->for_each([&](NodeId id, const std::shared_ptr<StoredNode>& node) {
      // Comes before the return for nodes without files, so links are found even when there is no
      // blob backend.
      if (std::holds_alternative<Node::Link>(node->kind))
        links = true;
      const Node::File* file = node->file();
      if (file == nullptr || blobs == nullptr)
        return;
      for (const auto& [name, stream] : file->streams) {
        const auto status = host_->stat(blobs->content_path(stream.blob));
        if (status && static_cast<std::uint64_t>(status->st_size) != stream.size)
          repairs.push_back(Repair{branch, id, name, static_cast<std::uint64_t>(status->st_size)});
      }
    });
  }
  // Marked as changed, so the next commit stores the repaired sizes.
  for (const Repair& repair : repairs) {
    if (StoredNode* node = tables->get_mut(repair.branch, repair.node))
      node->file()->streams.at(repair.stream).size = repair.length;
  }
  // The loaded tables were put in place directly, not through the tree, so the tree has to be told
  // that they hold links.
  if (links)
    tree_.note_symlinks_present();
}

}  // namespace quorvelfs_core::vfs
