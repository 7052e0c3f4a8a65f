#pragma once
// Elevated runs: on the strength of a decision token, the root daemon starts
// one command as a given user and group, with exactly the request's
// environment, working directory and standard streams, and answers at once
// (ElevatedLaunched echoing the stdio mode); the child's end is handled in
// the background.
//
//   const auto argv = find_in_elevated_argv(request);                  // off the loop
//   auto allowed = check_elevated_run(request, argv, tokens, daemon_euid);   // token consumed
//   if (!allowed) return error_reply(allowed.error().reason);
//   auto reply = co_await run_elevated(std::move(request), fds, sessions, requester, context);
//
// The child never inherits the daemon's environment or groups: it gets the
// request's variables (less the loader's `LD_*` and `DYLD_*`, which the
// token does not cover) and, when it runs as another identity, the target
// user's groups, gid and uid, all prepared before the fork.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/child_start_timing.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "qv_fs_snapshots_daemon/server/launch_requester.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// Succeeds when the daemon (effective uid `daemon_euid`) is root or `uid`
// itself; otherwise "RunElevated refused: daemon (euid {}) cannot run as uid
// {}". The gid is not examined.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_elevated_identity(
    std::uint32_t uid, uid_t daemon_euid);

// A refused run: the event it is logged as and the text the client gets.
struct ElevatedRefusal {
  std::string_view event;
  std::string_view operation;
  std::string reason;
};

// What a run's checks find in its argv and environment, which costs in
// proportion to what the peer sent and touches nothing of the daemon's, so
// it is worked out off the event loop: whether exec would refuse them for
// their sizes (exec_bounds.hpp; then argv is not canonicalized), else the
// canonical form of argv once it equals the request's, or why it does not.
struct ElevatedArgvFindings {
  std::optional<std::string> oversize;
  std::expected<std::string, ElevatedRefusal> canonical;
};

[[nodiscard]] ElevatedArgvFindings find_in_elevated_argv(const types::RunElevatedRequest& request);

// The checks of a run, in order, given what its argv held: the canonical
// form of argv and its equality with the request's (the token is left alone
// when they differ), the token (consumed once found, whatever follows), the
// identity. Logs the refusal.
[[nodiscard]] std::expected<void, ElevatedRefusal> check_elevated_run(
    const types::RunElevatedRequest& request, const ElevatedArgvFindings& argv,
    DecisionTokenTable& tokens, uid_t daemon_euid);

// Whether an environment variable steers the dynamic loader.
[[nodiscard]] bool is_loader_variable(std::string_view name);

// What a run needs of the daemon.
struct ElevatedRunContext {
  PeerCredentials daemon;  // the daemon's effective uid and gid
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  // The daemon's PATH, where a bare program name is looked up (as root,
  // only in root-owned directories nobody else can write to).
  std::string search_path;
  ChildStartTiming start_timing = {};
  // The child is created on a thread of the requester's lane.
  std::shared_ptr<PathLookupLanes> lanes = PathLookupLanes::create();
};

// Starts the checked request's child for `requester` and its waiter or
// relay; the session keeps the requester's slot until it ends. Received
// descriptors stay with `received` (the child gets copies). Response 4 with
// one text on any failure; nothing is registered then.
[[nodiscard]] asio::awaitable<types::Response> run_elevated(types::RunElevatedRequest request,
                                                            const ReceivedFdGuard& received,
                                                            ActiveSessionsHandle sessions,
                                                            LaunchRequester requester,
                                                            ElevatedRunContext context);

}  // namespace qv_fs_snapshots_daemon::server
