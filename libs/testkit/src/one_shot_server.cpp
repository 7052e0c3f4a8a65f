/*
 * Plays one scripted exchange on a Unix socket from a background thread: accept one client,
 * collect the request, send the reply, then hang up or hold the connection. The constructor binds
 * and listens before the thread starts, so a client can connect as soon as it returns. The
 * thread's waits for input also watch a stop pipe, which the destructor closes to end them.
 */
#include "qv_testkit/one_shot_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv_testkit {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

// Waits until `fd` is readable (or hung up); false when asked to stop.
bool wait_readable(int fd, int stop_fd) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // The stop pipe wins even if fd is ready too. A hang-up is reported in revents without being
    // asked for.
    return entries[1].revents == 0;
  }
}

}  // namespace

OneShotServer::OneShotServer(const std::filesystem::path& path, Script script) {
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The strict bound leaves room for the null terminator, which the zeroed address supplies.
  if (!listener_ || path.native().size() >= sizeof address.sun_path)
    fail("one-shot server socket");
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 8) != 0) {
    fail("one-shot server bind");
  }
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0)
    fail("one-shot server pipe");
  stop_read_.reset(stop[0]);
  stop_write_.reset(stop[1]);
  // Started last, because serve uses the listener and the stop pipe.
  thread_ = std::thread([this, script = std::move(script)]() mutable { serve(std::move(script)); });
}

OneShotServer::~OneShotServer() {
  stop_write_.reset();  // the thread sees its stop pipe hang up
  if (thread_.joinable())
    thread_.join();
}

// Waits for the script to end without signalling a stop, so a held connection must first be closed
// by the client. After the join no other thread touches received_.
std::vector<std::uint8_t> OneShotServer::finish() {
  if (thread_.joinable())
    thread_.join();
  return received_;
}

void OneShotServer::serve(Script script) {
  if (!wait_readable(listener_.get(), stop_read_.get()))
    return;
  const qv_base::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection)
    return;
  while (received_.size() < script.request_bytes) {
    if (!wait_readable(connection.get(), stop_read_.get()))
      return;
    std::uint8_t buffer[4096];
    // Stops exactly at the request's end: for 5000 bytes, a full read of 4096 leaves at most 904
    // for the next.
    const std::size_t wanted = std::min(sizeof buffer, script.request_bytes - received_.size());
    const ssize_t got = ::read(connection.get(), buffer, wanted);
    // A client that closes early still gets the reply attempt.
    if (got <= 0)
      break;
    received_.insert(received_.end(), buffer, buffer + got);
  }
  std::size_t sent = 0;
  while (sent < script.reply.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE.
    const ssize_t put = ::send(connection.get(), script.reply.data() + sent,
                               script.reply.size() - sent, MSG_NOSIGNAL);
    if (put <= 0)
      break;
    sent += static_cast<std::size_t>(put);
  }
  if (script.after_reply == AfterReply::HangUp)
    return;
  // Hold the connection until the client closes it (or the test ends).
  for (;;) {
    if (!wait_readable(connection.get(), stop_read_.get()))
      return;
    std::uint8_t ignored[256];
    if (::read(connection.get(), ignored, sizeof ignored) <= 0)
      return;
  }
}

}  // namespace qv_testkit
