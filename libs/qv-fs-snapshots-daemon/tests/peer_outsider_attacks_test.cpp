// What a peer running as nobody can put in the places root works in for it,
// or hand root, tried from outside through the socket: whatever it moves
// into its interpose session's backstore, root removes only what the peer
// could have removed itself (its own FUSE mount there included), and the
// session still ends; many huge bodies at once hold a bounded share of the
// daemon's memory; descriptors whose closes never end, even those kept for
// a request whose body never comes, leave root's launches running.

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/handle_client.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_child.hpp"
#include "script_outcome.hpp"
#include "unanswered_flush_mount.hpp"
#include "unprivileged_peer.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// The one `backstore-*` directory in `runtime`, or an empty path.
fs::path backstore_in(const fs::path& runtime) {
  for (const auto& entry : fs::directory_iterator(runtime)) {
    if (entry.path().filename().string().starts_with("backstore-"))
      return entry.path();
  }
  return {};
}

// Something the peer puts into its backstore before it ends its session.
struct Intrusion {
  std::string name;
  // Run as root beforehand: what the peer finds on the machine. Gets the
  // peer's home; returns a file that must keep a name after the session,
  // wherever the peer moves it.
  std::function<fs::path(const fs::path& home)> found;
  // Run as nobody: moves or makes something in `backstore`; 0, or -1 with
  // errno set.
  std::function<int(const fs::path& home, const fs::path& backstore)> plant;
  // Whether the peer's own `rm -rf` of what it planted could remove it all.
  bool peer_could_remove_it = false;
};

void PrintTo(const Intrusion& intrusion, std::ostream* out) {
  *out << intrusion.name;
}

// A directory of nobody's, open to everyone as a shared one is, holding
// another user's private directory with a file in it: nobody may rename
// the shared directory but cannot remove what the other user keeps in it.
fs::path shared_with_another_users_secret(const fs::path& home) {
  const fs::path shared = home / "shared";
  const fs::path theirs = shared / "theirs";
  fs::create_directories(theirs);
  qv_testkit::write_file(theirs / "secret", "the other user's");
  give_tree(shared, kNobody);
  fs::permissions(shared, fs::perms(0777));
  give_tree(theirs, kOtherUser);
  fs::permissions(theirs, fs::perms(0700));
  fs::permissions(theirs / "secret", fs::perms(0600));
  return theirs / "secret";
}

std::vector<Intrusion> intrusions() {
  return {
      {"AnotherUsersPrivateDirectoryMovedIn", shared_with_another_users_secret,
       [](const fs::path& home, const fs::path& backstore) {
         return ::rename((home / "shared").c_str(), (backstore / "shared").c_str());
       },
       false},
      {"ThePeersOwnTreeMovedIn",
       [](const fs::path& home) {
         fs::create_directories(home / "own" / "deeper");
         qv_testkit::write_file(home / "own" / "deeper" / "file", "the peer's");
         give_tree(home / "own", kNobody);
         qv_testkit::write_file(home / "kept", "outside the backstore");
         EXPECT_EQ(::chown((home / "kept").c_str(), kNobody, kNobody), 0);
         return home / "kept";
       },
       [](const fs::path& home, const fs::path& backstore) {
         // A hard link to a file outside goes as a name only.
         return ::link((home / "kept").c_str(), (backstore / "link").c_str()) != 0
                    ? -1
                    : ::rename((home / "own").c_str(), (backstore / "own").c_str());
       },
       true},
  };
}

// A daemon serving an interpose session of nobody's whose repository,
// socket and runtime directory all lie in nobody's own home.
class NobodysInterposeSession : public UnprivilegedPeerTest {
 protected:
  // Starts the daemon and mounts the session; its backstore, or an empty
  // path with the failure recorded.
  fs::path mount_session() {
    const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
    start_daemon();
    fs::create_directories(home_ / "repo");
    give_tree(home_, kNobody);
    const types::QuorvelFsInterposeMountHints own_places{
        .socket_path = text((home_ / "run" / "interpose.sock").string()),
        .runtime_dir = text((home_ / "run").string())};
    const types::Response mounted =
        reply_in(as_nobody_send(request_frame(request::MountQuorvelFsInterposeWithHints{
            {{.repo_root = text((home_ / "repo").string()), .uid = kNobody, .gid = kNobody},
             own_places}})));
    if (std::get_if<types::response::InterposeStatus>(&mounted) == nullptr) {
      ADD_FAILURE() << "the session was not mounted: " << daemon_->log();
      return {};
    }
    const fs::path backstore = backstore_in(home_ / "run");
    EXPECT_FALSE(backstore.empty()) << "no backstore in " << home_ / "run";
    return backstore;
  }

  const fs::path home_ = scratch_.path() / "nobody-home";
};

class BackstoreIntrusion : public NobodysInterposeSession,
                           public ::testing::WithParamInterface<Intrusion> {};

TEST_P(BackstoreIntrusion, IsRemovedOnlyAsFarAsThePeerCouldItself) {
  const fs::path backstore = mount_session();
  ASSERT_FALSE(backstore.empty());
  const fs::path& home = home_;
  const qv_base::UniqueFd must_stay(::open(GetParam().found(home).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(must_stay.valid());

  ASSERT_EQ(as_nobody([&] { return outcome(GetParam().plant(home, backstore)); }), "ok");
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()))
      << daemon_->log();

  struct ::stat kept {};
  ASSERT_EQ(::fstat(must_stay.get(), &kept), 0);
  EXPECT_GE(kept.st_nlink, 1U) << "the file was removed";
  EXPECT_EQ(fs::exists(backstore), !GetParam().peer_could_remove_it);
}

const auto kIntrusionName = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Peer, BackstoreIntrusion, ::testing::ValuesIn(intrusions()),
                         kIntrusionName);

// The peer mounts a FUSE file system of its own (fusermount3 lets it, on a
// directory it owns) inside its backstore: root may not even look at the
// mount. The removal leaves it, says so once naming it, removes the rest,
// and the session ends.
TEST_F(NobodysInterposeSession, AFuseMountOfThePeersInItsBackstoreLetsTheSessionEnd) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  const fs::path backstore = mount_session();
  ASSERT_FALSE(backstore.empty());
  ASSERT_EQ(as_nobody([&] { return outcome(::mkdir((backstore / "mnt").c_str(), 0700)); }), "ok");
  auto mount = UnansweredFlushMount::start(backstore / "mnt", kNobody);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << backstore / "mnt";
  ASSERT_EQ(as_nobody([&] {
              const qv_base::UniqueFd beside(
                  ::open((backstore / "beside").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
              return outcome(beside.valid() ? 0 : -1);
            }),
            "ok");

  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()));
  const std::string log = daemon_->log();
  EXPECT_EQ(occurrences(log, "retrying interpose backstore cleanup"), 0U) << log;
  ASSERT_EQ(occurrences(log, "leaving interpose backstore entries"), 1U) << log;
  const std::size_t said = log.find("leaving interpose backstore entries");
  const std::size_t line_start =
      log.rfind('\n', said) == std::string::npos ? 0 : log.rfind('\n', said) + 1;
  const std::string line = log.substr(line_start, log.find('\n', said) - line_start);
  EXPECT_NE(line.find((backstore / "mnt").string()), std::string::npos) << line;
  EXPECT_NE(line.find("Invalid cross-device link"), std::string::npos) << line;
  EXPECT_EQ(names_in(backstore), std::set<std::string>{"mnt"}) << "the peer's own file goes";
}

// Descriptors sent along with a body's bytes are not the request's, and are
// closed off the event loop. A file of the peer's own FUSE mount, whose
// server never answers FLUSH, keeps its close waiting for as long as the
// peer likes. Any such descriptor still in the daemon's table when a launch
// forks is closed by the child's exec, which waits for the same FLUSH: the
// child never reaches its program. Those set aside to close leave the
// table at once; the few the connection keeps for its request (the first
// message's first three) wait in flight, out of it, while a body that never
// comes is awaited.
TEST_F(UnprivilegedPeerTest, DescriptorsWhoseClosesNeverEndLeaveRootsLaunchesRunning) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  {
    const ScopedDescriptorLimit common(1024);
    start_daemon();
  }
  const fs::path socket = daemon_->socket();
  const UnansweredFlushPeer peer(scratch_.path() / "peer-fuse", [&](int file) {
    // Kept open until this process ends, as the file is.
    const int connection = connect_to(socket).release();
    if (connection < 0)
      return false;
    const std::vector<int> copies(253, file);
    // The header of a 1 MiB body comes in the first message, with the
    // descriptors the connection keeps for its request.
    const std::string_view first("\x00\x10\x00\x00x", 5);
    for (int batch = 0; batch < 8; ++batch) {
      const std::string_view bytes = batch == 0 ? first : first.substr(4);
      if (qv_platform::send_with_rights(connection, bytes, copies).value_or(0) != bytes.size() ||
          !all_read(connection, std::chrono::seconds(10)))
        break;
    }
    return true;
  });
  ASSERT_EQ(peer.trouble(), "");

  auto launch = plain_launch({"/bin/true"});
  launch.uid = 0;
  launch.gid = 0;
  EXPECT_EQ(testing::BlockingClient(socket).exchange(request::LaunchQuorvelFsSandbox{launch}),
            kLaunched)
      << daemon_->log();
}

// The highest resident size the process `pid` reached, in bytes.
std::size_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Each body is bounded alone (a 14 MB launch of three and a half million
// empty arguments is refused by its count), and a peer may hold 64
// connections: sixteen such bodies of one peer at once, each read and judged
// side by side, took the daemon's peak resident size from 51 MiB to 543 MiB
// with the sanitizers. Those past the peer's share of body bytes now wait,
// unread, for the ones before them.
TEST_F(UnprivilegedPeerTest, ManyHugeBodiesAtOnceHoldABoundedShareOfTheDaemonsMemory) {
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  const std::size_t before = peak_resident_bytes(daemon_->pid());
  auto huge = plain_launch({"/bin/true"});
  huge.argv.resize(3'500'001);
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{huge});
  constexpr std::size_t kConnections = 16;

  const std::string replies = as_nobody([&] {
    std::vector<qv_base::UniqueFd> connections;
    for (std::size_t index = 0; index < kConnections; ++index)
      connections.push_back(connect_to(socket));
    // Every frame is sent before any reply is read: the daemon reads them
    // side by side.
    std::vector<std::thread> senders;
    for (const qv_base::UniqueFd& connection : connections)
      senders.emplace_back([&frame, fd = connection.get()] {
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      });
    for (std::thread& sender : senders)
      sender.join();
    std::string refused;
    for (const qv_base::UniqueFd& connection : connections)
      refused +=
          read_reply(connection.get()).find("argv of 3500001 strings exceeds") != std::string::npos
              ? "r"
              : "?";
    return refused;
  });
  EXPECT_EQ(replies, std::string(kConnections, 'r'));
  const std::size_t peak = peak_resident_bytes(daemon_->pid());
  RecordProperty("peak_growth_bytes", std::to_string(peak - std::min(peak, before)));
  EXPECT_LE(peak, before + (std::size_t{256} << 20))
      << "peak before " << before << " bytes, after " << peak << " bytes";
}

// Bytes sent on `fd` that its reader has not read yet.
int unread_on(int fd) {
  int unread = -1;
  return ::ioctl(fd, SIOCOUTQ, &unread) == 0 ? unread : -1;
}

// Two connections of the peer announce the largest body each and send
// nothing more: together they hold all its share. A third body of the same
// peer waits unread past its first receive while the peer's own Pings are
// answered, and is read and answered once one of the two goes.
TEST_F(UnprivilegedPeerTest, ABodyPastItsUsersShareWaitsUnreadUntilAnEarlierOneIsDone) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  auto listing = plain_launch({"/bin/true"});
  listing.allow_read.assign(5000, text("/"));
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{listing});
  const std::size_t first_receive = server::ClientReceiveLimits{}.first_receive_bytes;
  ASSERT_GT(frame.size(), first_receive);
  const std::string ping = request_frame(request::Ping{});

  const std::string seen = as_nobody([&] {
    const std::string largest("\x01\x00\x00\x00", 4);  // 16 MiB, big-endian
    qv_base::UniqueFd holders[] = {connect_to(socket), connect_to(socket)};
    std::string outcome;
    // Each holds its share from the moment its length word is read.
    for (const qv_base::UniqueFd& holder : holders) {
      (void)::send(holder.get(), largest.data(), largest.size(), MSG_NOSIGNAL);
      if (!all_read(holder.get(), std::chrono::seconds(10)))
        outcome += "<a length word was not read>";
    }
    // Its first receive's worth, then the rest once that was taken.
    const qv_base::UniqueFd waiting = connect_to(socket);
    (void)::send(waiting.get(), frame.data(), first_receive, MSG_NOSIGNAL);
    if (!all_read(waiting.get(), std::chrono::seconds(10)))
      outcome += "<its first bytes were not read>";
    (void)::send(waiting.get(), frame.data() + first_receive, frame.size() - first_receive,
                 MSG_NOSIGNAL);
    outcome +=
        round_trip(socket, ping) == reply_frame(types::success_reply()) ? "ping;" : "no ping;";
    if (unread_on(waiting.get()) <= 0)
      outcome += "<read while the share was full>";
    holders[0].reset();
    return outcome + read_reply(waiting.get());
  });
  EXPECT_EQ(seen, "ping;" + reply_frame(types::error_reply(
                                "LaunchQuorvelFsSandbox refused: allow_read of 5000 paths "
                                "exceeds 4096 paths")));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
