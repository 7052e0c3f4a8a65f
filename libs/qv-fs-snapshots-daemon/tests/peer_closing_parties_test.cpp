// Whose closes wait for whom: a peer whose handed-over files never finish
// closing holds its own closing threads only, so another user's and root's
// Pings, each carrying an ordinary file, are answered and their descriptors
// leave the daemon's table; nor does a Unix socket whose queue holds a
// lingering socket hold root's Ping, whichever way it reached the daemon.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "peer_daemon.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/lingering_cargo.hpp"
#include "qv_testkit/skip.hpp"
#include "unanswered_flush_mount.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// `count` Pings on connections of their own, each carrying `file`, each
// answered before the next goes: how many were answered with success.
std::size_t pings_answered_carrying(const fs::path& socket, int file, std::size_t count) {
  const std::string ping = request_frame(request::Ping{});
  const std::string success = reply_frame(types::success_reply());
  const std::vector<int> descriptors{file};
  std::size_t answered = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const qv_base::UniqueFd connection = send_with_descriptors(socket, ping, descriptors);
    if (!connection.valid() || read_reply(connection.get()) != success)
      break;
    ++answered;
  }
  return answered;
}

// The descriptors of process `pid` that refer to one of `files`.
std::size_t descriptors_of_files(pid_t pid, const std::vector<fs::path>& files) {
  std::size_t found = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && std::find(files.begin(), files.end(), target) != files.end())
      ++found;
  }
  return found;
}

TEST_F(UnprivilegedPeerTest, NeverEndingClosesOfOnePeerLeaveOthersDescriptorsClosing) {
  QV_TESTKIT_SKIP_IF_MISSING_(qv_testkit::missing_fuse());
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  // More than every closing thread the daemon had for all peers together.
  constexpr std::size_t kStuckPings = 8;
  const UnansweredFlushPeer peer(scratch_.path() / "peer-fuse", [&](int file) {
    return pings_answered_carrying(socket, file, kStuckPings) == kStuckPings;
  });
  ASSERT_EQ(peer.trouble(), "");

  // Past the neighbour's whole share, which its files would fill if they
  // waited behind nobody's.
  constexpr std::size_t kPings = server::kMostWaitingClosesPerUid + 8;
  const fs::path neighbours_file = scratch_.path() / "neighbours-file";
  const fs::path roots_file = scratch_.path() / "roots-file";
  qv_testkit::write_file(neighbours_file, "the neighbour's");
  qv_testkit::write_file(roots_file, "root's");
  ASSERT_EQ(::chown(neighbours_file.c_str(), kOtherUser, kOtherUser), 0);
  // The socket is nobody's alone; the other user reaches it too here.
  fs::permissions(socket.parent_path(), fs::perms(0755));
  fs::permissions(socket, fs::perms(0666));
  qv_testkit::ForkedCall neighbour([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
      return std::string("could not become the other user");
    const qv_base::UniqueFd file(::open(neighbours_file.c_str(), O_RDONLY | O_CLOEXEC));
    return std::to_string(pings_answered_carrying(socket, file.get(), kPings));
  });
  EXPECT_EQ(neighbour.result(), std::to_string(kPings));
  const qv_base::UniqueFd roots(::open(roots_file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(pings_answered_carrying(socket, roots.get(), kPings), kPings);

  EXPECT_TRUE(qv_testkit::eventually([&] {
    return descriptors_of_files(daemon_->pid(), {neighbours_file, roots_file}) == 0;
  })) << descriptors_of_files(daemon_->pid(), {neighbours_file, roots_file})
      << " descriptors of the neighbour's and root's files stay open in the daemon";
  EXPECT_EQ(descriptors_of_files(daemon_->pid(), {scratch_.path() / "peer-fuse" / "file"}), 0U)
      << "descriptors whose closes never end stay in the daemon's table";
}

// Judging whether a handed-over descriptor may close at once asks nothing
// of its file system: on the peer's mount, open to root too, whose server
// never answers what the file's attributes are, the descriptor still leaves
// the daemon's table, and root's Ping is answered.
TEST_F(UnprivilegedPeerTest, AFileWhoseAttributesNeverComeLeavesTheTableAndHoldsNoOne) {
  QV_TESTKIT_SKIP_IF_MISSING_(qv_testkit::missing_fuse());
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  const fs::path mount_point = scratch_.path() / "peer-fuse";
  const std::string ping = request_frame(request::Ping{});
  const UnansweredFlushPeer peer(
      mount_point,
      [&](int file) {
        const std::vector<int> descriptors{file};
        const qv_base::UniqueFd connection = send_with_descriptors(socket, ping, descriptors);
        return connection.valid() && all_read(connection.get(), kPatience);
      },
      UnansweredFlushMount::AlsoUnanswered::file_attributes);
  ASSERT_EQ(peer.trouble(), "");

  EXPECT_TRUE(qv_testkit::eventually([&] {
    return descriptors_of_files(daemon_->pid(), {mount_point / "file"}) == 0;
  })) << "the peer's file stays in the daemon's table";
  const qv_base::UniqueFd roots = connect_to(socket);
  ASSERT_TRUE(roots.valid());
  ASSERT_TRUE(::send(roots.get(), ping.data(), ping.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(ping.size()));
  const bool answered = readable_within(roots.get(), kPatience);
  EXPECT_TRUE(answered) << "root's Ping waited for the peer's file system";
  if (answered) {
    EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
  }
}

// How a peer hands `carrier` to the daemon at `socket`, closing its own copy
// as soon as it is in flight: whether all it sent was read.
struct CargoRoute {
  std::string_view name;
  std::function<bool(const fs::path& socket, qv_base::UniqueFd carrier)> send;
};

// A frame whose header announces `length` body bytes, with `sent` of them.
std::string unfinished_frame(std::size_t length, std::size_t sent) {
  std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                    static_cast<char>(length >> 8), static_cast<char>(length)};
  return frame.append(sent, '\0');
}

// `frame` sent on a connection of its own with `carrier`. The carrier goes
// with the frame's first byte and the peer lets its own copy go before the
// rest is sent: the daemon only parks what comes with a frame until the
// frame is whole, so its copy is the last to go however fast it answers.
bool carried_with(const fs::path& socket, const std::string& frame, qv_base::UniqueFd carrier) {
  const qv_base::UniqueFd connection =
      send_with_descriptors(socket, frame.substr(0, 1), std::array{carrier.get()});
  carrier.reset();
  const std::string rest = frame.substr(1);
  return connection.valid() &&
         ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(rest.size()) &&
         all_read(connection.get(), kPatience);
}

const std::array kCargoRoutes{
    CargoRoute{"with a whole Ping",
               [](const fs::path& socket, qv_base::UniqueFd carrier) {
                 return carried_with(socket, request_frame(request::Ping{}), std::move(carrier));
               }},
    CargoRoute{"parked beside a frame its connection then gives up",
               [](const fs::path& socket, qv_base::UniqueFd carrier) {
                 return carried_with(socket, unfinished_frame(64, 1), std::move(carrier));
               }},
    CargoRoute{"among the bytes of a long body",
               [](const fs::path& socket, qv_base::UniqueFd carrier) {
                 const std::string start = unfinished_frame(256 * 1024, 96 * 1024);
                 const qv_base::UniqueFd connection = connect_to(socket);
                 if (!connection.valid() ||
                     ::send(connection.get(), start.data(), start.size(), MSG_NOSIGNAL) !=
                         static_cast<ssize_t>(start.size()) ||
                     !all_read(connection.get(), kPatience))
                   return false;
                 const std::array rights{carrier.get()};
                 const bool sent = qv_platform::send_with_rights(connection.get(),
                                                                 std::string(1024, '\0'), rights)
                                       .has_value();
                 // The daemon may read this chunk and let its copy go before
                 // the peer lets go of its own, whose close would then wait
                 // on the lingering socket: it closes on a thread of its
                 // own, which the peer's exit ends (a close as a process
                 // exits never lingers).
                 std::thread([kept = std::move(carrier)]() mutable { kept.reset(); }).detach();
                 return sent && all_read(connection.get(), kPatience);
               }},
};

// The daemon drops the last reference to the peer's Unix socket wherever
// it came in; releasing what that socket's queue holds waits on the
// lingering socket, which must hold the peer's own closing thread, never
// the loop that answers root.
TEST_F(UnprivilegedPeerTest, AUnixSocketCarryingALingeringSocketHoldsNoOne) {
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  for (const CargoRoute& route : kCargoRoutes) {
    SCOPED_TRACE(route.name);
    std::optional<qv_testkit::LingeringCargo> cargo = qv_testkit::lingering_cargo();
    ASSERT_TRUE(cargo) << "cannot make a lingering socket on the loopback";
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const qv_base::UniqueFd go_read(go[0]);
    qv_base::UniqueFd go_write(go[1]);
    qv_testkit::ForkedCall peer([&, carrier = cargo->carrier.get()] {
      if (!drop_to_nobody())
        return std::string("could not drop to nobody");
      char byte = 0;
      if (::read(go_read.get(), &byte, 1) != 1)
        return std::string("no word to go");
      return std::string(route.send(socket, qv_base::UniqueFd(carrier)) ? "sent" : "not sent");
    });
    // The daemon's copy must be the last to go: a copy closed as its
    // process exits never lingers.
    cargo->carrier.reset();
    ASSERT_EQ(::write(go_write.get(), "g", 1), 1);
    go_write.reset();
    ASSERT_EQ(peer.result(), "sent");

    const qv_base::UniqueFd roots = connect_to(socket);
    ASSERT_TRUE(roots.valid());
    const std::string ping = request_frame(request::Ping{});
    ASSERT_EQ(::send(roots.get(), ping.data(), ping.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ping.size()));
    const bool answered = readable_within(roots.get(), kPatience);
    EXPECT_TRUE(answered) << "root's Ping waited for the peer's lingering socket";
    if (answered) {
      EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
    }
    // Lets the lingering close end, wherever it waits.
    cargo->stalled_reader.reset();
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
