// qv_fake_unified_daemon: the fake daemon of fake_daemon.hpp on a Unix socket.

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "fake_daemon.hpp"
#include "qv_base/unique_fd.hpp"

namespace {

using qv_server::fake_daemon::Script;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

int fail(const std::string& why) {
  std::cerr << "qv_fake_unified_daemon: " << why << '\n';
  return 1;
}

std::expected<qv_base::UniqueFd, std::string> listen_on(const std::string& path) {
  const auto failed = [&](const char* step) {
    return std::unexpected(std::string(step) + " " + path + ": " + std::strerror(errno));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected("the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return failed("socket for");
  ::unlink(path.c_str());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failed("bind");
  if (::listen(listener.get(), 16) != 0)
    return failed("listen on");
  return listener;
}

// Tells a starter waiting on the readiness channel that the socket listens.
void signal_ready() {
  const auto token = environment("QV_DAEMON_READY_TOKEN");
  int fd = -1;
  if (!token || std::from_chars(token->data(), token->data() + token->size(), fd).ec != std::errc{})
    return;
  const char ready = 1;
  (void)::write(fd, &ready, 1);
  ::close(fd);
}

}  // namespace

int main() {
  // A test that dies must not leave its fake behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1)
    return fail("the test that started it is gone");
  const auto socket_path = environment("QV_DAEMON_CONTROL_SOCK");
  if (!socket_path)
    return fail("QV_DAEMON_CONTROL_SOCK is not set");
  Script script;
  if (const auto script_path = environment("QV_FAKE_DAEMON_SCRIPT")) {
    std::ifstream in(*script_path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
      return fail("cannot read the script " + *script_path);
    auto parsed = qv_server::fake_daemon::parse_script(text.str());
    if (!parsed)
      return fail(*script_path + ": " + parsed.error());
    script = *std::move(parsed);
  }
  std::optional<std::filesystem::path> journal;
  if (const auto journal_path = environment("QV_FAKE_DAEMON_JOURNAL"))
    journal = *journal_path;

  const auto listener = listen_on(*socket_path);
  if (!listener)
    return fail(listener.error());
  signal_ready();
  while (true) {
    qv_base::UniqueFd connection(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno == EINTR)
        continue;
      return fail(std::string("accept failed: ") + std::strerror(errno));
    }
    qv_server::fake_daemon::serve_connection(connection.get(), script, journal);
  }
}
