#pragma once
// Sandboxed launches: a client asks the root daemon to start one program for
// a user, optionally inside a prepared chroot directory, with exactly the
// given environment, under a generated Seatbelt profile, its standard
// streams wired to the client or relayed to a session socket.
//
//   if (auto allowed = authorize_sandbox_launch(request.uid, request.gid, peer); !allowed)
//     return error_reply(allowed.error());
//   auto reply = co_await launch_quorvelfs_sandbox(std::move(request), fds, sessions,
//                                                  {peer, std::move(slot)}, lanes);
//
// The daemon answers once the child runs (SandboxLaunched echoing the
// request's stdio mode); the child's end is handled in the background.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/child_start_timing.hpp"
#include "qv_fs_snapshots_daemon/server/launch_requester.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_watch_timing.hpp"

namespace qv_fs_snapshots_daemon::server {

inline constexpr std::string_view kSandboxTimeoutVariable = "QV_SANDBOX_TIMEOUT_SECS";
inline constexpr std::uint64_t kDefaultSandboxTimeoutSecs = 300;
// An environment entry that names argv[0] as the program sees it, instead
// of the program run; removed from the child's environment.
inline constexpr std::string_view kArgumentZeroVariable = "QV_RUN_ELEVATED_ARG0";

// The most bytes the PATH of a launch may hold. The child looks for its
// program in every directory of it before the program runs; no real search
// path comes near, while one of many thousand entries would keep the child
// from its program for long.
inline constexpr std::size_t kMaxLaunchPathBytes = 64 * 1024;
// The most a launch's environment may weigh, counted as exec counts it:
// each "NAME=value" with its terminating NUL and its pointer.
inline constexpr std::size_t kMaxLaunchEnvironmentBytes = 1024 * 1024;

// A peer may launch only as itself and with its own gid or one of its
// user's groups; root may ask for anyone. Without peer credentials only the
// daemon's own effective uid is accepted. Refusals: "LaunchQuorvelFsSandbox
// refused: peer uid {} cannot request execution as uid {}" (or "as gid {}"),
// "LaunchQuorvelFsSandbox refused: peer credentials unavailable and
// requested uid {} does not match daemon euid {}".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_sandbox_launch(
    std::uint32_t uid, std::uint32_t gid, std::optional<PeerCredentials> peer,
    const GroupLookup& groups_of = {});

// The inactivity time-out from the value of QV_SANDBOX_TIMEOUT_SECS:
// decimal digits with an optional "+"; anything else (or null) gives 300.
[[nodiscard]] std::uint64_t sandbox_timeout_secs(const char* value);

// The launch for `requester`: a chroot must be that user's own, unless it is
// root, and is removed with its rights once the child ended; the session
// keeps the requester's slot until it ends. Every received descriptor stays
// with `received` (the child gets copies). Response 4 with one text on any
// failure; before anything else, "LaunchQuorvelFsSandbox refused: PATH of
// {} bytes exceeds 65536 bytes" (the first PATH entry, which the child
// searches) and "LaunchQuorvelFsSandbox refused: environment of {} bytes
// exceeds 1048576 bytes". The chroot is looked up, and the child created,
// in the requester's lane of `lookups`.
[[nodiscard]] asio::awaitable<types::Response> launch_quorvelfs_sandbox(
    types::MacosLaunchRequest request, const ReceivedFdGuard& received,
    ActiveSessionsHandle sessions, LaunchRequester requester,
    std::shared_ptr<PathLookupLanes> lookups, SandboxWatchTiming timing = {},
    ChildStartTiming start_timing = {});

}  // namespace qv_fs_snapshots_daemon::server
