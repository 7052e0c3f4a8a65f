#pragma once
// Eager materialisation of a new branch: every lower object its snapshot
// still shows becomes an upper node of the branch (and, with a backstore
// tree, a host copy there), so the branch no longer depends on the lower
// layer.

#include <cstdint>
#include <memory>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/lower_fs.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/storage/backstore.hpp"
#include "quorvelfs_core/vfs/resolver.hpp"
#include "quorvelfs_core/vfs/upper_tree.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

class EagerMaterializer {
 public:
  struct Result {
    std::uint64_t files = 0;
    bool reflink = false;
  };

  EagerMaterializer(const FsConfig& config, const Resolver& resolver, UpperTree& tree,
                    Guarded<NodeTables>& tables, storage::StorageBackend& storage,
                    const std::shared_ptr<storage::Backstore>& backstore, LowerFs& lower,
                    qv_platform::HostCalls& host)
      : config_(config),
        resolver_(resolver),
        tree_(tree),
        tables_(tables),
        storage_(storage),
        backstore_(backstore),
        lower_(lower),
        host_(host) {}

  // Materialises the lower objects `source` shows below the branch's root
  // `root`; Unsupported when a reflink is required and the backstore's
  // volume cannot clone.
  FsResult<Result> materialize(BranchId branch, NodeId root, const Snapshot& source);

 private:
  // Whether the snapshot removed or hid the lower object at `path`.
  [[nodiscard]] bool hidden(const Snapshot& source, std::string_view path) const;
  FsResult<std::uint64_t> build_nodes(BranchId branch, NodeId root, const Snapshot& source);
  FsResult<void> mirror_into_backstore(const Snapshot& source, bool reflink);

  const FsConfig& config_;
  const Resolver& resolver_;
  UpperTree& tree_;
  Guarded<NodeTables>& tables_;
  storage::StorageBackend& storage_;
  const std::shared_ptr<storage::Backstore>& backstore_;
  LowerFs& lower_;
  qv_platform::HostCalls& host_;
};

}  // namespace quorvelfs_core::vfs
