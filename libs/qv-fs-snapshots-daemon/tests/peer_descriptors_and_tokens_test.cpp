// What a peer's connections and decision tokens may hold of the daemon's
// resources: descriptors sent along with a request are closed before it
// runs, connections full of descriptors leave root's Ping answered, so does
// a socket that would make its last close wait or a file whose every close
// waits, and a peer's decision tokens pin little of the daemon's memory.

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_sockets.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/pipe.hpp"
#include "unanswered_flush_mount.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// Asks root's Ping, as another client would, and records how long its
// answer took.
bool root_ping_answered_within(const fs::path& socket, std::chrono::seconds patience) {
  qv_base::Clock& clock = qv_base::system_clock();
  const auto sent = clock.now();
  const bool answered = client::daemon_answers_ping(socket, patience);
  ::testing::Test::RecordProperty(
      "ping_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - sent).count()));
  return answered;
}

// `copies` copies of `fd` sent with `bytes` in one message, as SCM_RIGHTS.
bool send_copies(int socket, std::string_view bytes, int fd, std::size_t copies) {
  const std::vector<int> descriptors(copies, fd);
  return qv_platform::send_with_rights(socket, bytes, descriptors).value_or(0) == bytes.size();
}

// Whether the daemon still serves the connection `fd`, whose message it
// read. One more header byte tells: a served connection reads it; a dropped
// one frees it unread only when it is closed, and then reads as ended.
bool still_served(int fd) {
  if (::send(fd, "\x00", 1, MSG_NOSIGNAL) != 1 || !all_read(fd, std::chrono::seconds(10)))
    return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST_F(UnprivilegedPeerTest, ARootPingIsAnsweredWhilePeerConnectionsHoldAllTheDescriptorsTheyCan) {
  // The daemon starts with the common default of 1024 descriptors.
  {
    const ScopedDescriptorLimit common(1024);
    start_daemon();
  }
  const fs::path socket = daemon_->socket();
  // Every connection nobody may hold, each sending with the first two bytes
  // of a request as many descriptors as the daemon keeps: the most one
  // message carries, fewer whenever a message did not fit any more, until
  // the daemon takes no more.
  std::vector<qv_base::UniqueFd> held;
  const qv_testkit::ForkedChild holder([&] {
    if (!drop_to_nobody())
      return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return false;
    const qv_base::UniqueFd read_end(ends[0]);
    const qv_base::UniqueFd write_end(ends[1]);
    std::size_t copies = 253;
    while (held.size() < server::kMaxConnectionsPerUid) {
      qv_base::UniqueFd fd = connect_to(socket);
      if (!fd.valid() ||
          !send_copies(fd.get(), std::string_view("\x00\x00", 2), write_end.get(), copies) ||
          !all_read(fd.get(), std::chrono::seconds(10)))
        break;  // the daemon accepts or reads nothing more
      if (still_served(fd.get()))
        held.push_back(std::move(fd));
      else if (copies == 0)
        break;
      else
        copies /= 2;
    }
    return !held.empty();
  });
  ASSERT_TRUE(holder.setup_succeeded());

  EXPECT_TRUE(root_ping_answered_within(socket, std::chrono::seconds(1)));
}

TEST_F(UnprivilegedPeerTest, DescriptorsARequestDoesNotTakeAreClosedBeforeItRuns) {
  ASSERT_NO_FATAL_FAILURE(gate_the_quota_tool());
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::string usage = request_frame(request::QgroupShowBtrfs{text(btrfs_area_.string())});
  qv_testkit::ForkedCall peer([&] {
    if (!drop_to_nobody())
      return std::string("<could not drop to nobody>");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return std::string("<pipe>");
    const qv_base::UniqueFd read_end(ends[0]);
    qv_base::UniqueFd write_end(ends[1]);
    const qv_base::UniqueFd connection = connect_to(socket);
    if (!connection.valid() || !send_copies(connection.get(), usage, write_end.get(), 3))
      return std::string("<send>");
    write_end.reset();
    // The end of the pipe: the daemon closed every copy it was sent.
    if (!readable_within(read_end.get(), kPatience))
      return std::string("held while the request ran");
    char byte = 0;
    return std::string(::read(read_end.get(), &byte, 1) == 0 ? "closed" : "<data>");
  });
  ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(tool_started_); }, kPatience));
  const std::string seen = peer.result();
  // Only now can the request end.
  ASSERT_NO_FATAL_FAILURE(open_tool_gate());
  EXPECT_EQ(seen, "closed");
}

// A TCP connection of the peer's whose last close would wait up to
// `linger` for data that can never leave: its far end reads nothing, and
// both ends' buffers are full. Invalid when any step failed.
struct LingeringSocket {
  qv_base::UniqueFd near;  // the end to hand over
  qv_base::UniqueFd far;   // kept open and unread for as long as it should wait
};

LingeringSocket lingering_socket(std::chrono::seconds linger) {
  const qv_base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return {};
  LingeringSocket socket{
      .near = qv_base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      .far = {}};
  if (::connect(socket.near.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS)
    return {};
  socket.far = qv_base::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const std::string chunk(64U << 10, 'x');
  while (::send(socket.near.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }
  const ::linger waits{.l_onoff = 1, .l_linger = static_cast<int>(linger.count())};
  if (!socket.far.valid() || errno != EAGAIN ||
      ::setsockopt(socket.near.get(), SOL_SOCKET, SO_LINGER, &waits, sizeof(waits)) != 0)
    return {};
  return socket;
}

// How a peer's descriptor can reach the daemon: sends `descriptor` to the
// daemon at `socket`, keeping in `kept` what must stay open meanwhile; true
// once the daemon has read what was sent.
struct DescriptorRoute {
  std::string name;
  std::function<bool(const fs::path& socket, int descriptor, std::vector<qv_base::UniqueFd>& kept)>
      send;
};

void PrintTo(const DescriptorRoute& route, std::ostream* out) {
  *out << route.name;
}

// A route along with a request on a connection of its own: a Ping, with
// some bytes to spare in its body, which takes no descriptor.
DescriptorRoute with_a_request(
    std::string name,
    std::function<bool(int connection, const std::string& frame, int descriptor)> send) {
  return {std::move(name), [send = std::move(send)](const fs::path& socket, int descriptor,
                                                    std::vector<qv_base::UniqueFd>& kept) {
            const std::string frame = request_frame(request::Ping{text(std::string(64, 'p'))});
            qv_base::UniqueFd connection = connect_to(socket);
            if (!connection.valid() || !send(connection.get(), frame, descriptor))
              return false;
            kept.push_back(std::move(connection));
            return all_read(kept.back().get(), std::chrono::seconds(10));
          }};
}

// Sends the frame's first `split` bytes alone, and once the daemon has read
// them, the rest.
bool send_split(int connection, const std::string& frame, std::size_t split,
                const std::function<bool(std::string_view rest)>& send_rest) {
  return ::send(connection, frame.data(), split, MSG_NOSIGNAL) == static_cast<ssize_t>(split) &&
         all_read(connection, std::chrono::seconds(10)) &&
         send_rest(std::string_view(frame).substr(split));
}

std::vector<DescriptorRoute> request_routes() {
  return {
      with_a_request("WithTheFirstBytes",
                     [](int connection, const std::string& frame, int descriptor) {
                       return send_copies(connection, frame, descriptor, 1);
                     }),
      with_a_request("WithTheRestOfTheBody",
                     [](int connection, const std::string& frame, int descriptor) {
                       return send_split(connection, frame, 8, [&](std::string_view rest) {
                         return send_copies(connection, rest, descriptor, 1);
                       });
                     }),
      with_a_request("AfterTheFrameUnread",
                     [](int connection, const std::string& frame, int descriptor) {
                       return send_split(connection, frame, 8, [&](std::string_view rest) {
                         return ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(rest.size()) &&
                                send_copies(connection, std::string_view("\x00", 1), descriptor, 1);
                       });
                     }),
  };
}

class LingeringDescriptor : public UnprivilegedPeerTest,
                            public ::testing::WithParamInterface<DescriptorRoute> {};

// Closing the last copy of such a socket waits for as long as the peer
// said: the daemon must never be the one that waits, on its only thread.
TEST_P(LingeringDescriptor, LeavesARootPingAnswered) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  // Held in the peer's process only.
  LingeringSocket lingering;
  qv_base::UniqueFd handed;
  const qv_testkit::ForkedChild peer([&] {
    if (!drop_to_nobody())
      return false;
    lingering = lingering_socket(std::chrono::minutes(2));
    handed = std::move(lingering.near);
    if (!handed.valid())
      return false;
    // A process of the peer's takes the route once every other copy of the
    // peer's is closed, and ends: a process's closes as it ends never wait,
    // so the daemon's copy is the last one whatever the timing.
    qv_testkit::Pipe go = qv_testkit::make_pipe();
    const pid_t sender = ::fork();
    if (sender == 0) {
      go.write_end.reset();
      char byte = 0;
      std::vector<qv_base::UniqueFd> kept;
      ::_exit(::read(go.read_end.get(), &byte, 1) == 1 &&
                      GetParam().send(socket, handed.get(), kept)
                  ? 0
                  : 1);
    }
    handed.reset();
    int status = 0;
    return sender > 0 && ::write(go.write_end.get(), "g", 1) == 1 &&
           ::waitpid(sender, &status, 0) == sender && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
  ASSERT_TRUE(peer.setup_succeeded());

  EXPECT_TRUE(root_ping_answered_within(socket, std::chrono::seconds(10)));
}

const auto kRouteName = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Requests, LingeringDescriptor, ::testing::ValuesIn(request_routes()),
                         kRouteName);

class UnansweredFlushDescriptor : public UnprivilegedPeerTest,
                                  public ::testing::WithParamInterface<DescriptorRoute> {};

// Every close of a file on a FUSE mount, not only the last, waits for the
// server's answer to FLUSH, and a peer that serves its own mount need never
// give it: such a close must never happen on the daemon's only thread.
TEST_P(UnansweredFlushDescriptor, LeavesARootPingAnswered) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  start_daemon();
  const fs::path socket = daemon_->socket();
  const UnansweredFlushPeer peer(scratch_.path() / "peer-fuse", [&](int file) {
    std::vector<qv_base::UniqueFd> kept;
    return GetParam().send(socket, file, kept);
  });
  ASSERT_EQ(peer.trouble(), "");

  EXPECT_TRUE(root_ping_answered_within(socket, std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Requests, UnansweredFlushDescriptor, ::testing::ValuesIn(request_routes()),
                         kRouteName);

// The threads a process runs, from its status.
std::size_t thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:"))
      return std::stoul(line.substr(8));
  return 0;
}

// A peer that hands over such a file again and again, on connection after
// connection, holds no more closing threads of the daemon's than its user's
// share lets it have waiting.
TEST_F(UnprivilegedPeerTest, UnansweredFlushDescriptorsHoldAtMostTheirUsersThreads) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::size_t threads_before = thread_count(daemon_->pid());
  constexpr std::size_t kHandedOver = 3 * server::kMaxConnectionsPerUid;
  const UnansweredFlushPeer peer(scratch_.path() / "peer-fuse", [&](int file) {
    const std::string ping = request_frame(request::Ping{});
    for (std::size_t index = 0; index < kHandedOver; ++index) {
      // The daemon closes what a Ping does not take before it answers.
      const qv_base::UniqueFd connection = connect_to(socket);
      if (!connection.valid() || !send_copies(connection.get(), ping, file, 1) ||
          !readable_within(connection.get(), kPatience))
        return false;
    }
    return true;
  });
  ASSERT_EQ(peer.trouble(), "");

  EXPECT_TRUE(root_ping_answered_within(socket, std::chrono::seconds(10)));
  EXPECT_LE(thread_count(daemon_->pid()), threads_before + server::kMostClosingThreadsPerUid);
}

TEST_F(UnprivilegedPeerTest, DecisionTokensOfOnePeerPinLittleOfTheDaemonsMemory) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  const std::size_t before = daemon_->resident_bytes();

  const auto registration_of = [](std::string_view token, std::size_t command_bytes) {
    return request_frame(
        request::RegisterDecisionToken{{.decision_token = text(token),
                                        .canonical_command = text(std::string(command_bytes, 'c')),
                                        .run_as_uid = kNobody,
                                        .run_as_gid = kNobody}});
  };
  // Tokens of 4 MiB each (held, they would take far more than the bound
  // below), then as many tokens just under the size bound as the peer's
  // share takes, and one more.
  const std::size_t near_bound = server::kMaxDecisionTokenBytes - 64;
  const std::size_t fitting = server::kMaxDecisionTokenBytesPerPeer / (near_bound + 8);
  const std::string replies = as_nobody([&] {
    std::string all;
    for (int index = 0; index < 4; ++index)
      all += round_trip(socket, registration_of("huge-" + std::to_string(index), 4U << 20));
    for (std::size_t index = 0; index <= fitting; ++index)
      all += round_trip(socket, registration_of("t-" + std::to_string(100 + index), near_bound));
    return all;
  });
  EXPECT_EQ(occurrences(replies, "RegisterDecisionToken refused: decision token and command of " +
                                     std::to_string((4U << 20) + 6) + " bytes exceed " +
                                     std::to_string(server::kMaxDecisionTokenBytes) + " bytes"),
            4U);
  EXPECT_EQ(occurrences(replies, reply_frame(types::success_reply())), fitting);
  EXPECT_EQ(occurrences(replies,
                        "RegisterDecisionToken refused: peer uid 65534 has too many bytes of "
                        "outstanding decision tokens (at most " +
                            std::to_string(server::kMaxDecisionTokenBytesPerPeer) + ")"),
            1U);

  // What the peer may hold (its 1 MiB share) and what the daemon's first
  // long bodies cost it once (threads, allocator and sanitizer caches;
  // 3.7 to 4.3 MiB in all was seen) stay well under the 16 MiB the four
  // refused tokens would pin if they were kept.
  expect_daemon_growth_within(before, std::size_t{6} << 20);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
