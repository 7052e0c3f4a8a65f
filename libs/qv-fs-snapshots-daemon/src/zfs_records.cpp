/*
 * Sorts renewal targets into at most one snapshot and one dataset, by whether the name contains
 * '@'.
 */
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

#include <algorithm>

namespace qv_fs_snapshots_daemon::types {

bool is_zfs_snapshot_name(const ByteString& name) {
  return std::ranges::find(name, std::uint8_t{'@'}) != name.end();
}

RenewalTargets classify_renewal_targets(const std::vector<ByteString>& targets) {
  RenewalTargets found;
  for (const ByteString& target : targets) {
    std::optional<ByteString>& slot = is_zfs_snapshot_name(target) ? found.snapshot : found.dataset;
    // The first of each kind wins: p/a, p/a@1, p/b gives p/a and p/a@1.
    if (!slot)
      slot = target;
  }
  return found;
}

}  // namespace qv_fs_snapshots_daemon::types
