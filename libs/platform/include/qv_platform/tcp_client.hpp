#pragma once
// The client side of a plain TCP connection, as a loopback HTTP client needs
// it: resolve a host to its first address, connect within a time limit,
// bound every later read by a receive time-out, send and receive bytes.
// Every failure names the call and what it was about, with the system's
// error as its cause.
//
//   auto address = QV_TRY(resolve_first("127.0.0.1", 8080));   // none: no address
//   qv_base::UniqueFd socket = QV_TRY(connect_within(*address, std::chrono::seconds(3)));
//   QV_TRY(set_receive_timeout(socket.get(), std::chrono::seconds(45)));

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_platform::tcp {

// One resolved socket address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // "127.0.0.1:8080", "[::1]:8080".
  [[nodiscard]] std::string text() const;
};

// The first address the system resolver gives for (host, port) as a TCP
// stream; none when it gives no address at all. The resolver's own failure
// is an error naming host and port.
[[nodiscard]] std::expected<std::optional<SocketAddress>, qv_base::ErrorChain> resolve_first(
    std::string_view host, std::uint16_t port);

// A blocking stream socket connected to `address`, or the error of the
// attempt; an attempt still pending after `limit` fails as timed out.
[[nodiscard]] std::expected<qv_base::UniqueFd, qv_base::ErrorChain> connect_within(
    const SocketAddress& address, std::chrono::milliseconds limit);

// Sets SO_RCVTIMEO: a receive that waits longer than `limit` for data fails
// (io kind WouldBlock, as the system reports it).
[[nodiscard]] std::expected<void, qv_base::ErrorChain> set_receive_timeout(
    int socket, std::chrono::milliseconds limit);

// Sends all of `bytes`; a peer that has gone raises no SIGPIPE but an error.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> send_all(int socket, std::string_view bytes);

// Receives what has arrived, at most `buffer.size()` bytes, waiting for at
// least one; 0 at the end of the stream.
[[nodiscard]] std::expected<std::size_t, qv_base::IoError> receive(int socket,
                                                                   std::span<char> buffer);

}  // namespace qv_platform::tcp
