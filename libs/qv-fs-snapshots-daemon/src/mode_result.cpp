/*
 * Merges the result of an operation with that of its cleanup, so that neither error hides the
 * other.
 */
#include "qv_fs_snapshots_daemon/mode_result.hpp"

#include <string>
#include <utility>

namespace qv_fs_snapshots_daemon {

ModeResult combine_primary_and_cleanup(std::string_view context, ModeResult primary,
                                       ModeResult cleanup) {
  if (!primary && !cleanup) {
    return std::unexpected(qv_base::ErrorChain(std::string(context)
                                                   .append(": primary operation failed: ")
                                                   .append(primary.error().text())
                                                   .append("; cleanup failed: ")
                                                   .append(cleanup.error().text())));
  }
  // At most one of the two failed here: after a good primary the cleanup's result decides, and a
  // failed primary is returned unchanged.
  return primary ? std::move(cleanup) : std::move(primary);
}

}  // namespace qv_fs_snapshots_daemon
