// Engine construction, configuration, statistics and events.

#include <algorithm>
#include <cstdlib>

#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/overlay/host_lower_fs.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// While the engine mirrors host paths it changes host objects the lower
// tree may hold, even within one request: a status read then may not serve
// the rest of the request.
overlay::StatusReuse lower_status_reuse(const FsConfig& config) {
  return config.interpose.enabled ? overlay::StatusReuse::never
                                  : overlay::StatusReuse::within_request;
}

// Only "1" and "true" switch tracing on, the latter in any letter case: "TRUE" folds to "true" and
// matches, while an unset variable, an empty one or "yes" gives false.
bool trace_permissions_from_environment() {
  const char* value = std::getenv("QUORVELFS_TRACE_PERMISSIONS");
  if (value == nullptr)
    return false;
  std::string text(value);
  if (text == "1")
    return true;
  std::ranges::transform(text, text.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text == "true";
}

// Visitor that create() applies to the configured backstore. std::visit needs an overload for each
// alternative, all with one return type, which is why even the in-memory cases answer an FsResult.
struct StorageChoice {
  FsResult<std::shared_ptr<storage::StorageBackend>> operator()(
      const backstore_config::InMemory&) const {
    return in_memory();
  }
  FsResult<std::shared_ptr<storage::StorageBackend>> operator()(
      const backstore_config::RamDisk&) const {
    return in_memory();
  }
  FsResult<std::shared_ptr<storage::StorageBackend>> operator()(
      const backstore_config::HostFs& host_fs) const {
    return storage::HostFsBackend::create(host_fs.root, host);
  }
  FsResult<std::shared_ptr<storage::StorageBackend>> operator()(
      const backstore_config::Persistent&) const {
    return std::unexpected(FsErrorKind::InvalidArgument);  // opened by open_persistent
  }
  FsResult<std::shared_ptr<storage::StorageBackend>> operator()(
      const backstore_config::BumpAllocator& bump) const {
    return bump_allocator::BumpAllocatorBackend::open(bump.device_path, bump.block_size, host);
  }

  FsResult<std::shared_ptr<storage::StorageBackend>> in_memory() const {
    return std::make_shared<storage::InMemoryBackend>(config.memory.max_bytes_in_memory);
  }

  // Both members refer to create()'s own parameters, so a StorageChoice must not outlive that
  // call; it is built as a temporary inside the visit expression.
  const FsConfig& config;
  const std::shared_ptr<qv_platform::HostCalls>& host;
};

// The handle shares for this process, by the descriptor limit it has now: a
// program that raises its limit does so before it makes its engine.
HandleShares handle_shares(const FsConfig& config, qv_platform::HostCalls* host) {
  // Stays empty without a host, when getrlimit fails, and when the limit is infinite; for_limits
  // then has max_open_handles alone to go by.
  std::optional<std::size_t> descriptors;
  if (host != nullptr) {
    if (const auto limit = host->getrlimit(RLIMIT_NOFILE);
        limit && limit->rlim_cur != RLIM_INFINITY)
      descriptors = static_cast<std::size_t>(limit->rlim_cur);
  }
  return HandleShares::for_limits(config.limits.max_open_handles, descriptors);
}

}  // namespace

// The parameters are moved from at the start, so later initializers read config_, storage_ and
// host_ instead. Members initialize in the order the class declares them, so those three must be
// declared before what is built from them. backstore_ and lower_ get their values later, in
// set_up_overlay.
FsCore::FsCore(FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
               std::shared_ptr<qv_platform::HostCalls> host)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      host_(std::move(host)),
      // A blob no node holds any more goes back to the backend at once.
      node_tables_(std::make_shared<Guarded<NodeTables>>(
          NodeTables([backend = std::weak_ptr(storage_)](ContentId blob) {
            // The callback holds the backend weakly: the tables do not keep it alive, and a blob
            // dropped after the backend is gone needs no release.
            if (const auto holder = backend.lock())
              static_cast<void>(holder->release(blob));
          }))),
      permissions_(config_.security, trace_permissions_from_environment(), host_),
      branches_(config_),
      handles_(handle_shares(config_, host_.get())),
      tree_(config_, *node_tables_, next_node_id_),
      interposer_(config_, host_, backstore_),
      resolver_(config_, processes_, permissions_, branches_, *node_tables_, tree_, interposer_,
                lower_, host_),
      copy_up_(config_, resolver_, tree_, interposer_, handles_, *node_tables_, storage_, host_) {}

// The body runs before any member is destroyed, so persistence stops while the rest of the engine
// still exists.
FsCore::~FsCore() {
  if (persistence_)
    persistence_->stop();
}

FsResult<std::unique_ptr<FsCore>> FsCore::create(FsConfig config,
                                                 std::shared_ptr<qv_platform::HostCalls> host) {
  if (std::holds_alternative<backstore_config::Persistent>(config.backstore)) {
    PersistentOptions options;
    options.host = std::move(host);
    return open_persistent(std::move(config), std::move(options));
  }
  // Must come before the moves below: the visitor only borrows config and host, and assemble still
  // needs both whole.
  std::shared_ptr<storage::StorageBackend> storage =
      QV_TRY(std::visit(StorageChoice{config, host}, config.backstore));
  return assemble(std::move(config), std::move(storage), std::move(host), false);
}

FsResult<std::unique_ptr<FsCore>> FsCore::create_with_storage(
    FsConfig config, std::shared_ptr<storage::StorageBackend> storage,
    std::shared_ptr<qv_platform::HostCalls> host) {
  return assemble(std::move(config), std::move(storage), std::move(host), true);
}

FsResult<std::unique_ptr<FsCore>> FsCore::assemble(FsConfig config,
                                                   std::shared_ptr<storage::StorageBackend> storage,
                                                   std::shared_ptr<qv_platform::HostCalls> host,
                                                   bool storage_given) {
  // Tested here so that a backend the caller made is held to the block size rule as well.
  if (const auto* bump = std::get_if<backstore_config::BumpAllocator>(&config.backstore);
      bump && !bump_allocator::usable_block_size(bump->block_size)) {
    return std::unexpected(FsErrorKind::InvalidArgument);
  }
  std::unique_ptr<FsCore> core(new FsCore(std::move(config), std::move(storage), std::move(host)));
  // On failure the unique_ptr destroys the half-built engine. The root directory comes last, so it
  // is made only once the overlay step has succeeded.
  QV_TRY(core->set_up_overlay(storage_given));
  core->create_root_directory();
  return core;
}

FsResult<void> FsCore::set_up_overlay(bool storage_given) {
  // A caller-made backend with a RamDisk configuration still meets the
  // backstore's refusal.
  const bool ram_disk = std::holds_alternative<backstore_config::RamDisk>(config_.backstore);
  if (!config_.overlay.enabled && !(storage_given && ram_disk))
    return {};
  // Made before lower_root is looked at, so the backstore's own refusal is the error reported when
  // both are wrong.
  backstore_ = QV_TRY(storage::create_backstore(config_.backstore, host_));
  if (!config_.overlay.lower_root)
    return std::unexpected(FsErrorKind::InvalidArgument);
  lower_ = QV_TRY(
      overlay::create_lower_fs(*config_.overlay.lower_root, host_, lower_status_reuse(config_)));
  return {};
}

// Makes the node first and the branch second, so the default branch never names a root that the
// tables lack.
void FsCore::create_root_directory() {
  const NodeId id = tree_.allocate_node_id();
  const Timespec now = current_time_components();
  Node root;
  root.id = id;
  root.kind = Node::Dir{};
  root.mode = 0755;
  root.uid = config_.security.default_uid;
  root.gid = config_.security.default_gid;
  root.times.fill(static_cast<std::int64_t>(now.seconds));
  root.nsecs.fill(now.nanoseconds);
  // A directory starts with two links: its own name and its "." entry.
  root.nlink = 2;
  node_tables_->lock()->insert(BranchId::default_branch(), id, std::move(root));

  Branch branch;
  branch.id = BranchId::default_branch();
  branch.name = "default";
  branch.root = id;
  branch.materialization_mode = config_.overlay.materialization;
  branches_.add(std::move(branch));
}

FsResult<void> FsCore::set_overlay_root(const std::filesystem::path& path) {
  // The new tree is opened first: if that fails, the engine keeps its old tree, read copies and
  // configuration.
  std::shared_ptr<LowerFs> lower =
      QV_TRY(overlay::create_lower_fs(path, host_, lower_status_reuse(config_)));
  // A copy made only to read stands for an object of the old tree.
  copy_up_.drop_read_copies();
  resolver_.forget_lower_absences();
  lower_ = std::move(lower);
  config_.overlay.enabled = true;
  config_.overlay.lower_root = path;
  return {};
}

FsStats FsCore::stats() {
  const BranchStore::Counts counts = branches_.counts();
  FsStats stats;
  stats.branches = counts.branches;
  stats.snapshots = counts.snapshots;
  stats.open_handles = static_cast<std::uint32_t>(handles_.size());
  // A backend that gives no usage counts as 0, so the figure is then the metadata alone.
  stats.memory = storage_->usage_bytes().value_or(0) + node_tables_->lock()->metadata_bytes();
  return stats;
}

// Refuses growth that would take stored data and metadata together past the backend's capacity; a
// backend that states no capacity is not limited. The tables come from the caller, which holds
// their lock during the call, as symlink does.
FsResult<void> FsCore::check_metadata_room(const NodeTables& tables, std::uint64_t growth) const {
  const std::optional<std::uint64_t> capacity = storage_->capacity_bytes();
  if (!capacity)
    return {};
  const std::uint64_t used = storage_->usage_bytes().value_or(0) + tables.metadata_bytes();
  // Testing used first keeps the unsigned subtraction from wrapping. With a capacity of 100 and 90
  // used, a growth of 10 passes and 11 is refused.
  if (used > *capacity || growth > *capacity - used)
    return std::unexpected(FsError(FsErrorKind::NoSpace));
  return {};
}

Pid FsCore::register_process_with_groups(Pid pid, std::uint32_t group_key, std::uint32_t uid,
                                         std::uint32_t gid,
                                         const std::vector<std::uint32_t>& groups) {
  return processes_.register_process(pid, group_key, uid, gid, groups);
}

void FsCore::emit_event(EventKind event) {
  if (!config_.track_events)
    return;
  event_sinks_.deliver(event);
}

void FsCore::emit_created(std::string_view path) {
  if (!config_.track_events)
    return;
  // Reached only when events are tracked, so otherwise no path is converted for nothing.
  event_sinks_.deliver(events::Created{qv_base::utf8_lossy(path)});
}

}  // namespace quorvelfs_core::vfs
