// qv_fake_unified_daemon: the fake daemon of fake_daemon.hpp on a Unix socket.
// Without arguments it serves the socket QV_DAEMON_CONTROL_SOCK names; with
// the daemon command line a client passes it starts as a real daemon does
// (daemon_child.hpp).

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.hpp"
#include "fake_daemon.hpp"
#include "socket_server.hpp"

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

int serve_socket() {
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
      return fail(*script_path + ": " + parsed.error().with_causes());
    script = *std::move(parsed);
  }
  std::optional<std::filesystem::path> journal;
  if (const auto journal_path = environment("QV_FAKE_DAEMON_JOURNAL"))
    journal = *journal_path;

  const auto listener = qv_server::fake_daemon::listen_on(*socket_path);
  if (!listener)
    return fail(listener.error().with_causes());
  qv_server::fake_daemon::signal_ready();
  return fail(qv_server::fake_daemon::serve_forever(*listener, script, journal));
}

// Ends this process once the test process that started it has ended: a
// test that dies must not leave its fake behind. Not the kernel's
// parent-death signal, which follows the thread that started the fake, and a
// test may start one from a thread that ends long before the test does.
bool end_with_the_test() {
  const pid_t test = ::getppid();
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, test, 0));
  // Asked again once the handle is taken: the test may have ended before.
  if (handle < 0 || ::getppid() != test)
    return false;
  std::thread([handle] {
    pollfd ended{handle, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ::_exit(1);
  }).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!end_with_the_test())
    return fail("the test that started it is gone");
  if (argc > 1)
    return qv_server::fake_daemon::run_daemon_child({argv, argv + argc});
  return serve_socket();
}
