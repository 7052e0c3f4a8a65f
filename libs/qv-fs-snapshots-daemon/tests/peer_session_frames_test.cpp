// What a peer's own session sockets can make the daemon hold: a session
// that announces a frame of nearly 16 MiB and then sends nothing more costs
// the daemon what it sent, not what it announced.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_testkit/eventually.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// A listening Unix socket at `path` that holds `backlog` connections
// before anyone accepts them, accepting without blocking.
qv_base::UniqueFd session_listener_at(const fs::path& path, int backlog) {
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), backlog) != 0)
    return {};
  return listener;
}

// Whether whoever reads the other end of `fd` has read all that was sent.
bool everything_sent_was_read(int fd) {
  int unread = -1;
  return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

TEST_F(UnprivilegedPeerTest, SessionsThatAnnounceLargeFramesPinLittleOfTheDaemonsMemory) {
  start_daemon();
  // The peer's own session socket, in a directory of its own.
  const fs::path sockets = scratch_.path() / "nobody-sockets";
  fs::create_directories(sockets);
  ASSERT_EQ(::chown(sockets.c_str(), kNobody, kNobody), 0);
  const fs::path session_socket = sockets / "session.sock";
  const qv_base::UniqueFd listener =
      session_listener_at(session_socket, static_cast<int>(server::kMaxSessionsPerUid));
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(::chown(session_socket.c_str(), kNobody, kNobody), 0);

  // As many sessions as the peer may hold, each with a child that ends once
  // its session can send no more input.
  types::MacosLaunchRequest launch;
  launch.argv = {text("/bin/cat")};
  launch.env = {{text("PATH"), text("/usr/bin:/bin")}};
  launch.workdir = text("/");
  launch.uid = kNobody;
  launch.gid = kNobody;
  launch.session_socket = text(session_socket.string());
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{launch});
  const fs::path socket = daemon_->socket();
  const std::string replies = as_nobody([&] {
    std::string all;
    for (std::size_t index = 0; index < server::kMaxSessionsPerUid; ++index)
      all += round_trip(socket, frame);
    return all;
  });
  ASSERT_EQ(occurrences(replies, reply_frame(types::response::SandboxLaunched{
                                     {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}})),
            server::kMaxSessionsPerUid)
      << replies;
  std::vector<qv_base::UniqueFd> sessions;
  while (sessions.size() < server::kMaxSessionsPerUid) {
    ASSERT_TRUE(readable_within(listener.get(), kPatience)) << sessions.size() << " connected";
    sessions.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(sessions.back().valid());
  }
  const std::size_t before = daemon_->resident_bytes();

  // Each announces 16 MiB - 1 bytes of input and sends the first of them.
  const std::array<char, 5> announcement{'\xff', '\xff', '\xff', '\x00', '\x01'};
  for (const qv_base::UniqueFd& session : sessions)
    ASSERT_EQ(::send(session.get(), announcement.data(), announcement.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(announcement.size()));
  // The body's first byte is read only once the daemon made room for it.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] {
        return std::ranges::all_of(sessions, [](const qv_base::UniqueFd& fd) {
          return everything_sent_was_read(fd.get());
        });
      },
      kPatience));

  expect_daemon_growth_within(before, std::size_t{4} << 20);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
