#pragma once
// What the owned and exact ZFS requests act through. The daemon state owns
// each part for its whole life; tests hand in fakes.
//
//   ZfsContext zfs{.runner = runner, .mount_root = root, .flush = flush, .clock = clock};
//   types::Response reply = co_await handle_zfs_delete_exact(zfs, target, policy);

#include <filesystem>

#include "qv_base/clock.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_platform/file_system_flush.hpp"

namespace qv_fs_snapshots_daemon::operations {

struct ZfsContext {
  const CommandRunner& runner;          // every `zfs` command, and the host door
  std::filesystem::path mount_root;     // where protected temporary mountpoints live
  qv_platform::FileSystemFlush& flush;  // the flush before a snapshot
  const qv_base::Clock& clock;          // "now" of lease renewal
};

}  // namespace qv_fs_snapshots_daemon::operations
