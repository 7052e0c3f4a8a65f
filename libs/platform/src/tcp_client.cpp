/*
 * Opens TCP client connections within a time limit and moves bytes over them. An address goes from
 * resolve_first to connect_within, which starts a non-blocking connect, waits for its outcome and
 * hands the caller an owned, blocking socket. set_receive_timeout, send_all and receive then work
 * on the raw descriptor without owning it. Failures come back as error chains, except from
 * receive, which returns a plain I/O error.
 */
#include "qv_platform/tcp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace qv_platform::tcp {
namespace {

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

std::error_code last_os_error() {
  return os_error(errno);
}

std::string host_and_port(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

struct AddrInfoRelease {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::expected<void, qv_base::ErrorChain> set_blocking(int socket, bool blocking,
                                                      const std::string& target) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0)
    return std::unexpected(qv_base::ErrorChain::from_os("fcntl " + target, last_os_error()));
  // F_SETFL replaces the whole set of status flags, so the others are carried over from F_GETFL.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(socket, F_SETFL, wanted) < 0)
    return std::unexpected(qv_base::ErrorChain::from_os("fcntl " + target, last_os_error()));
  return {};
}

// Waits for a non-blocking connect to finish; its own result, or timed out.
std::error_code finish_connect(int socket, std::chrono::milliseconds limit) {
  // A fixed deadline keeps signals from stretching the wait: with a limit of 500 ms and an
  // interruption after 200, the next poll gets at most 300.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left rounds to 0 and counts as timed out. This also keeps a
    // negative value from poll, which would take it as no limit.
    if (left.count() <= 0)
      return std::make_error_code(std::errc::timed_out);
    pollfd watch{.fd = socket, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      return last_os_error();
    if (ready == 0)
      return std::make_error_code(std::errc::timed_out);
    // Being writable means just that the attempt has ended; SO_ERROR tells how, with 0 for
    // success.
    int result = 0;
    socklen_t length = sizeof result;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &length) < 0)
      return last_os_error();
    return result == 0 ? std::error_code() : os_error(result);
  }
}

}  // namespace

std::string SocketAddress::text() const {
  std::array<char, INET6_ADDRSTRLEN> name{};
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &v4.sin_addr, name.data(), name.size());
    return std::string(name.data()) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, name.data(), name.size());
    // The brackets part the port from the colons of the address, as in [::1]:80.
    return "[" + std::string(name.data()) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return "address of family " + std::to_string(storage.ss_family);
}

std::expected<std::optional<SocketAddress>, qv_base::ErrorChain> resolve_first(
    std::string_view host, std::uint16_t port) {
  const std::string target = host_and_port(host, port);
  // getaddrinfo stops at a NUL; a host holding one names nothing we could reach.
  if (host.find('\0') != std::string_view::npos)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("resolving " + target, "host name holds a NUL byte"));
  addrinfo hints{};
  // Without a socket type, getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  const int status = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
  const std::unique_ptr<addrinfo, AddrInfoRelease> list(found);
  // An unknown name is an empty result and not an error, so callers have to check both layers.
  if (status == EAI_NONAME || status == EAI_NODATA)
    return std::nullopt;
  // EAI_SYSTEM leaves the real cause in errno; the other codes have their own text.
  if (status == EAI_SYSTEM)
    return std::unexpected(qv_base::ErrorChain::from_os("resolving " + target, last_os_error()));
  if (status != 0)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("resolving " + target, ::gai_strerror(status)));
  // The size check keeps the copy below within the storage.
  if (list == nullptr || list->ai_addrlen > sizeof(sockaddr_storage))
    return std::nullopt;
  SocketAddress address;
  std::memcpy(&address.storage, list->ai_addr, list->ai_addrlen);
  address.length = list->ai_addrlen;
  return address;
}

std::expected<qv_base::UniqueFd, qv_base::ErrorChain> connect_within(
    const SocketAddress& address, std::chrono::milliseconds limit) {
  const std::string target = "connect " + address.text();
  qv_base::UniqueFd socket(
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket)
    return std::unexpected(qv_base::ErrorChain::from_os("socket for " + target, last_os_error()));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                address.length) != 0) {
    // An interrupted connect goes on in the background, just like one in progress, so both are
    // waited for; calling connect again could fail with EALREADY.
    if (errno != EINPROGRESS && errno != EINTR)
      return std::unexpected(qv_base::ErrorChain::from_os(target, last_os_error()));
    if (const std::error_code failure = finish_connect(socket.get(), limit))
      return std::unexpected(qv_base::ErrorChain::from_os(target, failure));
  }
  // send_all depends on a blocking socket: on a non-blocking one, a full send buffer would end it
  // with EAGAIN.
  if (auto blocking = set_blocking(socket.get(), true, target); !blocking)
    return std::unexpected(std::move(blocking).error());
  return socket;
}

std::expected<void, qv_base::ErrorChain> set_receive_timeout(int socket,
                                                             std::chrono::milliseconds limit) {
  // tv_usec must stay below one million, so 2500 ms is split into 2 s and 500000 us. A limit of
  // zero turns the timeout off.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timeval value{
      .tv_sec = static_cast<time_t>(seconds.count()),
      .tv_usec = static_cast<suseconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds).count())};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
    return std::unexpected(qv_base::ErrorChain::from_os("setsockopt SO_RCVTIMEO", last_os_error()));
  return {};
}

std::expected<void, qv_base::ErrorChain> send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an EPIPE error instead of a SIGPIPE.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0)
      return std::unexpected(qv_base::ErrorChain::from_os("send", last_os_error()));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, qv_base::IoError> receive(int socket, std::span<char> buffer) {
  while (true) {
    const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), 0);
    // With a non-empty buffer, 0 means the peer has finished sending. An expired receive timeout
    // takes the error path below, as EAGAIN.
    if (received >= 0)
      return static_cast<std::size_t>(received);
    if (errno != EINTR)
      return std::unexpected(qv_base::IoError::from_os(last_os_error()));
  }
}

}  // namespace qv_platform::tcp
