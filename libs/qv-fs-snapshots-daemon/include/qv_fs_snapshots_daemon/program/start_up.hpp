#pragma once
// The decisions the daemon's start-up takes from its command line and
// environment before it builds the daemon state.
//
//   bool open = effective_unrestricted({.flag = args.unrestricted,
//                                       .dev_mode = qv_domain_types::workspace::is_dev_mode(),
//                                       .socket_path = socket});
//   auto btrfs = without_trailing_slashes(args.allowed_btrfs_path);

#include <filesystem>
#include <string>
#include <vector>

namespace qv_fs_snapshots_daemon {

struct UnrestrictedInputs {
  bool flag = false;      // --unrestricted
  bool dev_mode = false;  // QV_DEV_MODE
  std::filesystem::path socket_path = {};
};

// --unrestricted; else, in development mode, a socket outside the
// system-wide daemon directories (only root reaches those, so a private
// socket is the developer's own).
[[nodiscard]] bool effective_unrestricted(const UnrestrictedInputs& inputs);

// Each path without its trailing "/" characters ("/" alone becomes ""), in
// the same order, duplicates kept.
[[nodiscard]] std::vector<std::string> without_trailing_slashes(std::vector<std::string> paths);

}  // namespace qv_fs_snapshots_daemon
