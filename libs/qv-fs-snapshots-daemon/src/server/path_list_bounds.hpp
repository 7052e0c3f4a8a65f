#pragma once
// How long each of a sandboxed launch's path lists (allow_read, allow_write,
// allow_exec, deny_read, allow_unix_sockets, mmap_exec_allowlist) may be.
// Each is converted path by path and written into the child's profile
// before the child starts, while the daemon serves nobody else; no real
// profile names more than a few hundred paths, while a 16 MiB request could
// name millions. Judged on a request's bytes before its decode
// (request_bounds.hpp), and on a decoded launch again where it is run.
//
//   if (auto refusal = oversize_path_lists(request))
//     return error_reply(*refusal);   // "LaunchQuorvelFsSandbox refused: allow_read of 5000
//                                     //  paths exceeds 4096 paths"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list_bounds.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::size_t kMaxLaunchListPaths = 4096;
// The paths' own bytes, together, in one list.
inline constexpr std::size_t kMaxLaunchListBytes = 256 * 1024;

// The bound of the launch's list `name`.
constexpr ListBound launch_path_list_bound(std::string_view name) {
  return {.request = "LaunchQuorvelFsSandbox",
          .field = name,
          .unit = "paths",
          .most_items = kMaxLaunchListPaths,
          .most_bytes = kMaxLaunchListBytes};
}

// One path list of a launch: the name a refusal gives it, and its field.
struct LaunchPathList {
  std::string_view name;
  std::vector<types::ByteString> types::MacosLaunchRequest::*member;
};

inline constexpr std::array kLaunchPathLists{
    LaunchPathList{"allow_read", &types::MacosLaunchRequest::allow_read},
    LaunchPathList{"allow_write", &types::MacosLaunchRequest::allow_write},
    LaunchPathList{"allow_exec", &types::MacosLaunchRequest::allow_exec},
    LaunchPathList{"deny_read", &types::MacosLaunchRequest::deny_read},
    LaunchPathList{"allow_unix_sockets", &types::MacosLaunchRequest::allow_unix_sockets},
    LaunchPathList{"mmap_exec_allowlist", &types::MacosLaunchRequest::mmap_exec_allowlist},
};

// Why the list `name` of `paths` paths holding `bytes` bytes together is
// too long, if it is: "LaunchQuorvelFsSandbox refused: {name} of {} paths
// exceeds 4096 paths", or "... {name} of {} bytes exceeds 262144 bytes".
// The count is judged first.
[[nodiscard]] std::optional<std::string> oversize_path_list(std::string_view name,
                                                            std::size_t paths, std::size_t bytes);

// The first of `launch`'s lists that is too long, in the order above.
[[nodiscard]] std::optional<std::string> oversize_path_lists(
    const types::MacosLaunchRequest& launch);

}  // namespace qv_fs_snapshots_daemon::server
