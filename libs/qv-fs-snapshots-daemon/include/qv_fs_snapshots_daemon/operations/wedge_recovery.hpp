#pragma once
// The forceful counterpart of the extension service reset, for a volume
// that no longer answers: without detection or refusal it kills the
// extension's process, force-unmounts every live QuorvelFS volume and
// detaches its device, then resets the service. It never fails; the reply
// says step by step what it did:
//
//   auto reply = co_await handle_recover_quorvelfs_wedge(reset);
//   // "QuorvelFS wedge recovery: killed QuorvelFSKitExtension;
//   //  force-unmounted /Volumes/work; reset fskitd."
//
// The FUSE and interpose hosts the daemon supervises are left alone.

#include <asio/awaitable.hpp>

#include <string_view>

#include "qv_fs_snapshots_daemon/operations/macos_reset.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::operations {

inline constexpr std::string_view kExtensionProcessName = "QuorvelFSKitExtension";

[[nodiscard]] asio::awaitable<types::Response> handle_recover_quorvelfs_wedge(
    const FskitReset& reset);

}  // namespace qv_fs_snapshots_daemon::operations
