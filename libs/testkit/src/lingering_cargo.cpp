/*
 * Builds a socket whose last close can stall, and parks it inside an unread message. A loopback
 * TCP connection is filled until its sender holds unsent data, the sender gets a day-long linger,
 * and its descriptor is sent over a Unix socket pair. The local copy closes on return, so the
 * queued message keeps the sender open and dropping the carrier unread triggers the slow close.
 */
#include "qv_testkit/lingering_cargo.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <string>

#include "qv_platform/socket_rights.hpp"

namespace qv_testkit {
namespace {

// Small buffers on both sides: the lingering socket's unsent data fills
// them with a few sends.
constexpr int kSmallBuffer = 4096;

qv_base::UniqueFd tcp_socket() {
  return qv_base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

}  // namespace

std::optional<LingeringCargo> lingering_cargo() {
  // The small receive buffer is set before listening because the accepted socket inherits it.
  const qv_base::UniqueFd listener = tcp_socket();
  ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  auto* const named = reinterpret_cast<sockaddr*>(&address);
  // Port 0 lets the kernel choose; getsockname writes the chosen port back for connect.
  if (::bind(listener.get(), named, length) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), named, &length) != 0)
    return std::nullopt;
  const qv_base::UniqueFd lingering = tcp_socket();
  ::setsockopt(lingering.get(), SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  if (::connect(lingering.get(), named, length) != 0)
    return std::nullopt;
  LingeringCargo cargo;
  cargo.stalled_reader =
      qv_base::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!cargo.stalled_reader.valid())
    return std::nullopt;
  const std::string chunk(64 * 1024, 'x');
  // Ends once a send would block, with both buffers full.
  while (::send(lingering.get(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  const ::linger a_day{.l_onoff = 1, .l_linger = 24 * 60 * 60};
  if (::setsockopt(lingering.get(), SOL_SOCKET, SO_LINGER, &a_day, sizeof(a_day)) != 0)
    return std::nullopt;
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
    return std::nullopt;
  const qv_base::UniqueFd sending_end(ends[0]);
  cargo.carrier = qv_base::UniqueFd(ends[1]);
  const std::array rights{lingering.get()};
  if (!qv_platform::send_with_rights(sending_end.get(), "c", rights))
    return std::nullopt;
  return cargo;
}

}  // namespace qv_testkit
