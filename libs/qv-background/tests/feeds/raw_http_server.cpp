/*
 * Plays one scripted HTTP exchange over loopback TCP on a background thread. The constructor binds
 * and listens before it starts the thread, so a client may connect as soon as the port is known.
 * The thread reads the request head, sends the reply byte for byte, and then closes or holds the
 * connection. Joining that thread is what makes the recorded request readable from the test.
 */
#include "raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <system_error>

namespace qv_background::testing {
namespace {

// Generous hang guard: only a client that never connects or never closes
// reaches it, and the test then fails on what it got.
constexpr int kHangGuardMs = 60'000;

// True also for a hang-up or an error, which the following accept or recv then reports.
bool wait_readable(int fd) {
  pollfd watch{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&watch, 1, kHangGuardMs) > 0;
}

}  // namespace

RawHttpServer::RawHttpServer(std::string reply, AfterReply after)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!listener_)
    throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 1) != 0)
    throw std::system_error(errno, std::generic_category(), "bind");
  // Port 0 was bound, so the kernel chose a free one; it has to be asked which.
  socklen_t length = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, reply = std::move(reply), after] { serve(reply, after); });
}

// Shutting down the listener wakes a thread still waiting for a client, so the join needn't sit
// out the hang guard. A held connection isn't woken: its client has to close first.
RawHttpServer::~RawHttpServer() {
  ::shutdown(listener_.get(), SHUT_RDWR);
  if (thread_.joinable())
    thread_.join();
}

std::string RawHttpServer::request() {
  if (thread_.joinable())
    thread_.join();
  return request_;
}

void RawHttpServer::serve(std::string reply, AfterReply after) {
  if (!wait_readable(listener_.get()))
    return;
  const qv_base::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection)
    return;
  std::array<char, 4096> buffer{};
  while (request_.find("\r\n\r\n") == std::string::npos && wait_readable(connection.get())) {
    const ssize_t count = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
    if (count <= 0)
      break;
    request_.append(buffer.data(), static_cast<std::size_t>(count));
  }
  std::string_view rest = reply;
  while (!rest.empty()) {
    // Without MSG_NOSIGNAL, a client that has already gone would end the test process with
    // SIGPIPE.
    const ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (after == AfterReply::HoldUntilClientCloses) {
    while (wait_readable(connection.get()) &&
           ::recv(connection.get(), buffer.data(), buffer.size(), 0) > 0) {
    }
  }
}

}  // namespace qv_background::testing
