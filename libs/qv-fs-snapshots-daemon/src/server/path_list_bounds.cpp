/*
 * Applies the launch path bound to one named list, or to a decoded launch's lists in table order
 * up to the first refusal.
 */
#include "path_list_bounds.hpp"

namespace qv_fs_snapshots_daemon::server {

std::optional<std::string> oversize_path_list(std::string_view name, std::size_t paths,
                                              std::size_t bytes) {
  return oversize_list(launch_path_list_bound(name), paths, bytes);
}

std::optional<std::string> oversize_path_lists(const types::MacosLaunchRequest& launch) {
  for (const LaunchPathList& list : kLaunchPathLists) {
    const std::vector<types::ByteString>& paths = launch.*list.member;
    // Summed only once the count is known to be small.
    std::size_t bytes = 0;
    // Above 4096 paths `bytes` stays 0, which cannot let the list through: oversize_list refuses
    // on the count before it looks at the bytes.
    if (paths.size() <= kMaxLaunchListPaths) {
      for (const types::ByteString& path : paths)
        bytes += path.size();
    }
    if (auto refusal = oversize_path_list(list.name, paths.size(), bytes))
      return refusal;
  }
  return std::nullopt;
}

}  // namespace qv_fs_snapshots_daemon::server
