#pragma once
// The daemon's one shared state and the single entry through which every
// decoded request is answered, by socket clients and by standard-input mode
// alike.
//
//   auto state = DaemonState::new_with_options({.allowlists = {.btrfs_paths = {"/data"}}});
//   types::Response reply = co_await state->process_request_owned(
//       std::move(request), "corr-0", std::move(fds), peer, sessions);
//
// Dispatch refuses everything once shutdown has begun, logs the request
// (byte strings as text with every secret the log redactor knows replaced,
// decision tokens and environment values shown by length), runs the selector's
// pre-checks in order and hands the request to its handler. Every failure is
// an ErrorText reply; nothing here fails. Descriptors that came with a
// request are closed before its handler starts, but for those a launch's
// stdio mode takes, which are closed before the reply.
//
// A forced ResetFskit and RecoverQuorvelFsWedge kill system processes, so
// only a root peer may ask for them: others get "ResetFskit refused: peer
// uid {} cannot force a reset of fskitd; only root may" and
// "RecoverQuorvelFsWedge refused: peer uid {} cannot recover a wedged
// QuorvelFS; only root may".
//
// The owned and exact ZFS requests run under the ZFS operation lock, one
// after another, from after their pre-checks until their reply is ready.

#include <asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_timing.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_timing.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"
#include "qv_fs_snapshots_daemon/operations/macos_reset.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/allowlists.hpp"
#include "qv_fs_snapshots_daemon/server/child_start_timing.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "qv_fs_snapshots_daemon/server/launch_requester.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_watch_timing.hpp"
#include "qv_fs_snapshots_daemon/server/zfs_operation_lock.hpp"
#include "qv_platform/file_system_flush.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
class QuorvelFsFuseManager;
}
namespace qv_fs_snapshots_daemon::interpose_manager::platform {
class QuorvelFsInterposeManager;
}

namespace qv_fs_snapshots_daemon::server {

struct DaemonOptions {
  std::string log_level = "info";
  std::filesystem::path log_directory = {};
  Allowlists allowlists = {};  // its `unrestricted` is the effective flag
  bool file_logging = false;
  operations::CommandRunner runner =
      operations::CommandRunner();            // the door to `btrfs`, `zfs` and `chown`
  fuse_manager::FuseTiming fuse_timing = {};  // of the FUSE host manager
  interpose_manager::platform::InterposeTiming interpose_timing =
      {};  // of the interpose host manager
  // Where protected temporary mountpoints of ZFS clones are created.
  std::filesystem::path zfs_mount_root = operations::kDefaultZfsMountRoot;
  // The flush before a ZFS snapshot; none: the host's form over the
  // runner's door.
  std::shared_ptr<qv_platform::FileSystemFlush> file_system_flush = nullptr;
  // "Now" of ZFS lease renewal.
  const qv_base::Clock* clock = &qv_base::system_clock();
  // The pace of sandboxed children's inactivity watchers.
  SandboxWatchTiming sandbox_watch_timing = {};
  // How long a launched or elevated child may take to reach its program.
  ChildStartTiming child_start_timing = {};
  // How many sessions (sandboxed launches and elevated runs) each requesting
  // user may have running at once.
  std::size_t max_sessions_per_uid = kMaxSessionsPerUid;
  // How many lookups of the paths requests name, and starts of children,
  // each user may have under way at once (path_lookup_lanes.hpp).
  std::size_t path_lookups_per_uid = kPathLookupsPerUid;
  // The extension service's files, and the pauses of its reset and of a
  // wedge recovery.
  operations::FskitServicePaths fskit_service = {};
  operations::FskitResetTiming fskit_reset_timing = {};
  // Root's own directory (0700, made if missing) where Btrfs deletions
  // under way are recorded, and from which the start undoes those the
  // daemon's end cut short; empty: deletions are not recorded.
  std::filesystem::path btrfs_deletion_journal = {};
};

class DaemonState {
 public:
  // Builds the state and reports the allowlists in force (or the warning for
  // an unrestricted daemon without any).
  [[nodiscard]] static std::shared_ptr<DaemonState> new_with_options(DaemonOptions options);

  [[nodiscard]] asio::awaitable<types::Response> process_request_owned(
      types::Request request, std::string session_id, ReceivedFdGuard received_fds,
      std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions);

  // process_request_owned without its timing and outcome event.
  [[nodiscard]] asio::awaitable<types::Response> dispatch_request_owned(
      types::Request request, std::string session_id, ReceivedFdGuard received_fds,
      std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions);

  [[nodiscard]] CheckResult validate_zfs_dataset(std::string_view dataset) const {
    return options_.allowlists.validate_zfs_dataset(dataset);
  }
  [[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> validate_btrfs_path(
      std::string_view path) const {
    return options_.allowlists.validate_btrfs_path(path, options_.runner.host());
  }
  [[nodiscard]] CheckResult validate_zfs_child_dataset(std::string_view dataset) const {
    return options_.allowlists.validate_zfs_child_dataset(dataset);
  }

  // From now on every new dispatch answers "daemon is shutting down".
  void begin_shutdown() noexcept { shutting_down_.store(true, std::memory_order_release); }
  [[nodiscard]] bool is_shutting_down() const noexcept {
    return shutting_down_.load(std::memory_order_acquire);
  }

  [[nodiscard]] const DaemonOptions& options() const noexcept { return options_; }
  // The FUSE host manager, made with the daemon's log level.
  [[nodiscard]] fuse_manager::QuorvelFsFuseManager& fuse_manager() const noexcept {
    return *fuse_manager_;
  }
  [[nodiscard]] interpose_manager::platform::QuorvelFsInterposeManager& interpose_manager()
      const noexcept {
    return *interpose_manager_;
  }
  // Taken by the owned and exact ZFS requests only.
  [[nodiscard]] ZfsOperationLock& zfs_operation_lock() const noexcept {
    return zfs_operation_lock_;
  }

  // One-time permissions for elevated runs.
  [[nodiscard]] DecisionTokenTable& decision_tokens() const noexcept { return decision_tokens_; }

  // A token registration: the peer may register only for its own identity
  // (the warning "Rejected decision-token registration" otherwise).
  [[nodiscard]] types::Response handle_register_decision_token(
      types::DecisionTokenRegistration registration,
      std::optional<PeerCredentials> peer_credentials) const;

  // An elevated run: an argv and environment exec would take (refused as a
  // launch's are, as "RunElevated refused: ..."), a slot among the peer's
  // sessions, the checks (canonical command, decision token, identity), then
  // the run. Received descriptors stay with `received`.
  [[nodiscard]] asio::awaitable<types::Response> handle_run_elevated(
      types::RunElevatedRequest request, const ReceivedFdGuard& received,
      std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) const;

  // Stops whatever FUSE host and interpose host are still supervised, both
  // at once, and ends when the slower of the two unmounts ends. Fails with
  // "failed to unmount QuorvelFS FUSE: {}" and "failed to unmount QuorvelFS
  // interpose: {}" (the managers' display texts), in that order, joined by
  // "; ".
  [[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>>
  shutdown_quorvelfs_transports() const;

  // A sandboxed launch: the caller may launch only as itself (the warning
  // "Rejected sandbox launch request: uid escalation attempt" otherwise) and
  // needs a slot among its sessions, then launch_quorvelfs_sandbox. Received
  // descriptors stay with `received`.
  [[nodiscard]] asio::awaitable<types::Response> handle_launch_quorvelfs_sandbox(
      types::MacosLaunchRequest request, const ReceivedFdGuard& received,
      std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) const;

  // Both interpose mount requests: the peer may name only itself as the
  // session's owner ("QuorvelFS interpose mount refused: …"), and a peer
  // other than root only a repository root it could read itself, judged
  // without telling it anything of what it could not look at ("QuorvelFS
  // interpose mount refused: peer uid {} cannot read the repository root
  // {}"); then the manager mounts with the daemon's logging settings, the
  // session being the requester's. InterposeStatus, or the error's text.
  [[nodiscard]] asio::awaitable<types::Response> do_mount_quorvelfs_interpose(
      types::QuorvelFsInterposeMountRequest request,
      std::optional<types::QuorvelFsInterposeMountHints> hints, std::string_view session_id,
      std::optional<PeerCredentials> peer_credentials) const;

 private:
  explicit DaemonState(DaemonOptions options);

  // The selector's pre-checks, then its handler.
  [[nodiscard]] asio::awaitable<types::Response> answer(
      const types::Request& request, std::string_view session_id,
      std::optional<PeerCredentials> peer_credentials) const;
  // The Btrfs paths a request names, each passed by the allowlist and its
  // allowed entry held, looked up off the event loop in the requester's
  // lane; the first refusal otherwise.
  [[nodiscard]] asio::awaitable<
      std::expected<std::vector<operations::BtrfsPath>, qv_base::ErrorChain>>
  checked_btrfs_paths(std::vector<types::ByteString> named,
                      std::optional<PeerCredentials> peer_credentials) const;
  // An owned or exact ZFS request whose pre-checks passed, under the lock.
  [[nodiscard]] asio::awaitable<types::Response> answer_under_zfs_lock(
      const types::Request& request, std::optional<PeerCredentials> peer_credentials) const;

  // The daemon's effective uid (as its command runner sees it) and gid.
  [[nodiscard]] PeerCredentials daemon_identity() const;
  // The requester of a launch or run with a slot among its sessions, or
  // "{subject} refused: peer uid {} has too many running sandbox sessions
  // (at most {})". Without peer credentials the daemon is the requester.
  [[nodiscard]] std::expected<LaunchRequester, qv_base::ErrorChain> launch_requester(
      std::string_view subject, std::optional<PeerCredentials> peer_credentials,
      ActiveSessions& active_sessions) const;
  // The tools, files and pauses of a service reset or wedge recovery.
  [[nodiscard]] operations::FskitReset fskit_reset() const;

  DaemonOptions options_;
  std::shared_ptr<qv_platform::FileSystemFlush> file_system_flush_;
  operations::ZfsContext zfs_;
  mutable ZfsOperationLock zfs_operation_lock_;
  mutable DecisionTokenTable decision_tokens_;
  // Before the managers, which work in the requesters' lanes too.
  std::shared_ptr<PathLookupLanes> path_lookups_;
  std::shared_ptr<fuse_manager::QuorvelFsFuseManager> fuse_manager_;
  std::shared_ptr<interpose_manager::platform::QuorvelFsInterposeManager> interpose_manager_;
  std::atomic<bool> shutting_down_{false};
  std::optional<operations::DeletionJournal> deletion_journal_;
};

}  // namespace qv_fs_snapshots_daemon::server
