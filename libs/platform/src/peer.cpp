#include "qv_platform/peer.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace qv_platform::peer {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// SO_PEERCRED answers both getpeereid and LOCAL_PEERPID on Linux.
std::expected<ucred, std::error_code> peer_credentials(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::unexpected(last_error());
  if (length != sizeof credentials)
    return std::unexpected(std::make_error_code(std::errc::protocol_error));
  // Linux answers a socket that never had a peer with pid 0 and uid -1 where
  // macOS refuses with ENOTCONN; callers must not take that for a user id.
  if (credentials.pid == 0 && credentials.uid == static_cast<uid_t>(-1))
    return std::unexpected(std::make_error_code(std::errc::not_connected));
  return credentials;
}

}  // namespace

std::expected<PeerIds, std::error_code> getpeereid(int socket_fd) {
  const auto credentials = peer_credentials(socket_fd);
  if (!credentials)
    return std::unexpected(credentials.error());
  return PeerIds{credentials->uid, credentials->gid};
}

std::expected<std::int32_t, std::error_code> local_peer_pid(int socket_fd) {
  const auto credentials = peer_credentials(socket_fd);
  if (!credentials)
    return std::unexpected(credentials.error());
  return credentials->pid;
}

std::expected<AuditToken, std::error_code> local_peer_token(int socket_fd) {
  // Still a real call on the descriptor, so a bad descriptor is told apart
  // from the missing option.
  if (auto credentials = peer_credentials(socket_fd); !credentials)
    return std::unexpected(credentials.error());
  return std::unexpected(std::make_error_code(std::errc::no_protocol_option));
}

}  // namespace qv_platform::peer
