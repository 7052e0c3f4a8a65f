/*
 * Opens the Unix socket, reports readiness and serves connections one at a time on the calling
 * thread. signal_ready belongs after listen_on: once the socket listens, a client that connects
 * early waits in the backlog until serve_forever accepts it.
 */
#include "socket_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qv_server::fake_daemon {

std::expected<qv_base::UniqueFd, qv_base::ErrorChain> listen_on(const std::string& path) {
  // Reads errno, so it must run directly after the call that failed.
  const auto failed = [&](const char* step) {
    return std::unexpected(
        qv_base::ErrorChain::caused_by(std::string(step) + " " + path, std::strerror(errno)));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` leaves room for the terminating zero, which the zero-initialized address supplies.
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected(qv_base::ErrorChain("the socket path is too long: " + path));
  std::memcpy(address.sun_path, path.c_str(), path.size());
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return failed("socket for");
  ::unlink(path.c_str());
  // bind fails on an existing file, hence the unlink before it, whose own failure is ignored
  // because usually nothing is there.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failed("bind");
  if (::listen(listener.get(), 16) != 0)
    return failed("listen on");
  return listener;
}

void signal_ready() {
  const char* token = std::getenv("QV_DAEMON_READY_TOKEN");
  if (token == nullptr)
    return;
  const std::string_view text(token);
  int fd = -1;
  if (std::from_chars(text.data(), text.data() + text.size(), fd).ec != std::errc{})
    return;
  const char ready = 1;
  (void)::write(fd, &ready, 1);
  ::close(fd);
}

std::string serve_forever(const qv_base::UniqueFd& listener, Script& script,
                          const std::optional<std::filesystem::path>& journal) {
  while (true) {
    // Closed at the end of each pass, as serve_connection only borrows the descriptor.
    qv_base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno == EINTR)
        continue;
      return std::string("accept failed: ") + std::strerror(errno);
    }
    serve_connection(connection.get(), script, journal);
  }
}

}  // namespace qv_server::fake_daemon
