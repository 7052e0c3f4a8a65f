#pragma once
// Who is at the other end of a connected Unix-domain stream socket, as the
// kernel recorded it when the connection was made. For a socket we connected,
// the peer is the process that called listen() on the other end.
//
// The calls keep the names of the macOS interfaces they stand for:
//   getpeereid       effective user and group of the peer
//   LOCAL_PEERPID    process id of the peer
//   LOCAL_PEERTOKEN  the peer's 32-byte audit token
// On Linux the first two read SO_PEERCRED. Linux keeps no audit token, so
// LOCAL_PEERTOKEN fails with ENOPROTOOPT, as on a kernel without the option.

#include <array>
#include <cstdint>
#include <expected>
#include <system_error>

namespace qv_platform::peer {

struct PeerIds {
  std::uint32_t effective_uid = 0;
  std::uint32_t effective_gid = 0;
  friend bool operator==(const PeerIds&, const PeerIds&) = default;
};

using AuditToken = std::array<std::uint8_t, 32>;

// getpeereid(socket_fd).
[[nodiscard]] std::expected<PeerIds, std::error_code> getpeereid(int socket_fd);

// getsockopt(socket_fd, SOL_LOCAL, LOCAL_PEERPID).
[[nodiscard]] std::expected<std::int32_t, std::error_code> local_peer_pid(int socket_fd);

// getsockopt(socket_fd, SOL_LOCAL, LOCAL_PEERTOKEN).
[[nodiscard]] std::expected<AuditToken, std::error_code> local_peer_token(int socket_fd);

}  // namespace qv_platform::peer
