#pragma once
// Serves one connection of the daemon's socket: exactly one request frame
// (4-byte big-endian length, SSZ body) with any descriptors passed alongside
// its first bytes, then one reply frame, then the connection is closed.
//
//   auto served = co_await handle_client(std::move(socket), state, sessions, token, budget);
//   if (!served) log(served.error());   // e.g. "early eof", "SSZ decode error: ..."
//
// Of the descriptors that come with the first bytes, a connection keeps no
// more than a request can take (the rest are closed at once), and the
// dispatcher closes those its request does not take before it starts.
// While the rest of a frame is awaited, the kept ones wait in flight on a
// socket pair of the connection's, out of the daemon's table, so no child
// forked meanwhile inherits a peer's descriptor (parked_descriptors.hpp).
// Every one that is closed counts on `share`, its peer user's, until it is;
// while that share is full the connection is not read (closing_share.hpp).
//
// Waiting for the request and writing the reply race the shutdown token:
// when it wins the connection ends without a reply and without an error.
// Processing itself is never cut short. A body longer than 16 MiB is refused
// from its length word alone. A shorter one that did not come whole with the
// first bytes first waits for its peer user's share of `budget` (its bytes
// stay unread in the socket meanwhile), then is read in steps as its bytes
// arrive, into memory sized once from its length but taken only as written,
// so a peer that announces a large body and sends little holds little of
// the daemon's memory. A long body is judged and decoded, and its memory
// given back, on a thread of its own; its share goes back once the request
// it became is answered, for that request is of its size and lives as long. No
// reply is written for an empty body (L = 0), an undecodable one, or a
// failed read; the last two are errors.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/server/body_budget.hpp"
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"

namespace qv_fs_snapshots_daemon::server {

// The sizes of the first receive, which alone collects descriptors, and of
// the steps the rest of a body is read in.
struct ClientReceiveLimits {
  std::size_t first_receive_bytes = 8192;
  // Room in the control buffer; a client that sends more fails with ENOBUFS
  // and every descriptor that arrived is closed.
  std::size_t max_descriptors = kMostDescriptorsAReceiveBrings;
  // What the connection keeps of them while its request arrives; the rest
  // are closed at once, since no request could take them.
  std::size_t kept_descriptors = kMaxDescriptorsARequestTakes;
  // The most a body grows by in one read; it never grows by more than its
  // peer has sent.
  std::size_t body_step = 64 * 1024;
};

// The next session id of this process: "corr-0", "corr-1", ...
[[nodiscard]] std::string next_session_id();

[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> handle_client(
    asio::local::stream_protocol::socket stream, std::shared_ptr<DaemonState> state,
    ActiveSessionsHandle active_sessions, ShutdownToken shutdown_token, BodyBudget budget,
    ClientReceiveLimits limits, ClosingShare share);

// The same with a share of its own. Not a default argument: g++ 12
// destroys a coroutine's defaulted class argument twice.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> handle_client(
    asio::local::stream_protocol::socket stream, std::shared_ptr<DaemonState> state,
    ActiveSessionsHandle active_sessions, ShutdownToken shutdown_token, BodyBudget budget,
    ClientReceiveLimits limits = {});

}  // namespace qv_fs_snapshots_daemon::server
