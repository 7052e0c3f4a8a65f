/*
 * Tells whether one held directory is another or lies below it, by climbing ".." from its
 * descriptor and comparing device and inode at each level. No path text is compared, so links and
 * renamed parents can't mislead it. For /a/b/c against /a, the first step reaches b and the second
 * finds a.
 */
#include "qv_fs_snapshots_daemon/held_within.hpp"

#include <fcntl.h>

namespace qv_fs_snapshots_daemon {
namespace {

bool same_directory(const struct ::stat& a, const struct ::stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::expected<bool, qv_platform::HostError> held_within(qv_platform::HostCalls& host,
                                                        const HeldDirectory& inner,
                                                        const struct ::stat& outer) {
  struct ::stat current = inner.status;
  if (same_directory(current, outer))
    return true;
  auto at = host.openat(inner.fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (!at)
    return std::unexpected(at.error());
  qv_base::UniqueFd here = *std::move(at);
  for (int depth = 0; depth < kMaxHeldWithinDepth; ++depth) {
    auto parent = host.openat(here.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!parent)
      return std::unexpected(parent.error());
    const auto status = host.fstat(parent->get());
    if (!status)
      return std::unexpected(status.error());
    // The root of the tree is its own parent.
    if (same_directory(*status, current))
      return false;
    if (same_directory(*status, outer))
      return true;
    // Remembered so that the next round can recognise the root by its repeating itself.
    current = *status;
    here = *std::move(parent);
  }
  // The climb is bounded; an outer directory not met within kMaxHeldWithinDepth parents counts as
  // not containing the inner one.
  return false;
}

}  // namespace qv_fs_snapshots_daemon
