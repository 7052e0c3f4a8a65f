// Root's launch and then a peer's, each with a child held on its way to its
// program by a full standard error: root's launch is answered once its own
// child goes on, however long the peer's stays held, and the peer's held
// child keeps nothing root passed open.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "child_start_support.hpp"
#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// One reply frame on `connection`, without waiting for the daemon to close
// it: a child started meanwhile may hold a copy of the connection until its
// own program runs. What came, and "<none within patience>" or "<closed>"
// where it stopped short.
std::string read_frame_within(int connection, std::chrono::milliseconds patience) {
  constexpr std::size_t kHeaderBytes = 4;
  std::string frame;
  std::size_t wanted = kHeaderBytes;
  while (frame.size() < wanted) {
    if (!readable_within(connection, patience))
      return frame + "<none within patience>";
    std::array<char, 4096> chunk{};
    const ssize_t count =
        ::read(connection, chunk.data(), std::min(chunk.size(), wanted - frame.size()));
    if (count <= 0)
      return frame + "<closed>";
    frame.append(chunk.data(), static_cast<std::size_t>(count));
    if (wanted == kHeaderBytes && frame.size() == kHeaderBytes) {
      std::size_t body = 0;  // the header: the body's length, big-endian
      for (const char byte : frame)
        body = body * 256 + static_cast<unsigned char>(byte);
      wanted += body;
    }
  }
  return frame;
}

// Reads the page that fills a full error pipe, so that its writer goes on.
void empty_full_pipe(int read_end) {
  std::string filler(4096, '\0');
  for (std::size_t got = 0; got < filler.size();) {
    const ssize_t count = ::read(read_end, filler.data() + got, filler.size() - got);
    ASSERT_GT(count, 0);
    got += static_cast<std::size_t>(count);
  }
}

// A launch nobody sends on `socket`, passing its own streams with a full
// pipe as standard error, so that its child waits on its way until the
// test lets nobody read that pipe; nobody then reads the reply.
class HeldPeerLaunch {
 public:
  HeldPeerLaunch(const fs::path& socket, const std::string& frame)
      : peer_([&]() -> std::string {
          sent_.read_end.reset();
          release_.write_end.reset();
          if (!drop_to_nobody())
            return "<could not drop to nobody>";
          const std::optional<HeldUpLaunch> held = send_held_up_launch(socket, frame);
          if (!held)
            return "<full pipe>";
          (void)::write(sent_.write_end.get(), "s", 1);
          char go = 0;
          (void)::read(release_.read_end.get(), &go, 1);
          std::thread reader([&] { (void)qv_base::read_all(held->error_reader.get()); });
          std::string reply = read_reply(held->connection.get());
          reader.join();
          return reply;
        }) {
    sent_.write_end.reset();
    release_.read_end.reset();
  }

  // Waits until nobody's request is on its way; false (with what nobody
  // reported) when it never went.
  [[nodiscard]] ::testing::AssertionResult sent() {
    char byte = 0;
    if (::read(sent_.read_end.get(), &byte, 1) == 1)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << peer_.result();
  }

  // Lets nobody's child go on; nobody's reply.
  [[nodiscard]] const std::string& released_reply() {
    (void)::write(release_.write_end.get(), "r", 1);
    return peer_.result();
  }

 private:
  qv_testkit::Pipe sent_ = qv_testkit::make_pipe();
  qv_testkit::Pipe release_ = qv_testkit::make_pipe();
  qv_testkit::ForkedCall peer_;
};

// Root's launch and then nobody's, each passing its streams with a full pipe
// as standard error, so that each child waits on its way: root's until the
// test empties its pipe, nobody's until released.
class RootAndPeerHeldLaunches : public UnprivilegedPeerTest {
 protected:
  types::MacosLaunchRequest launch_passing_streams(std::string_view tree) {
    return passing_streams(chrooted_launch(chroot_of(tree, kNobody)));
  }

  // Sends root's launch; its child is the one child of the daemon's.
  void send_roots() {
    roots_ = launch_passing_streams("sandbox-roots");
    held_ = launch_passing_streams("sandbox-held");
    roots_launch_ = send_held_up_launch(daemon_->socket(),
                                        request_frame(request::LaunchQuorvelFsSandbox{roots_}));
    ASSERT_TRUE(roots_launch_);
    ASSERT_TRUE(roots_launch_->connection.valid());
    std::vector<pid_t> children;
    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return (children = children_running_as(daemon_->pid(), 0)).size() == 1; },
        kPatience));
    roots_child_ = children.front();
  }

  // Sends nobody's launch while root's child is on its way; its child is
  // made meanwhile.
  void send_nobodys() {
    peer_.emplace(daemon_->socket(), request_frame(request::LaunchQuorvelFsSandbox{held_}));
    ASSERT_TRUE(peer_->sent());
    std::vector<pid_t> children;
    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return (children = children_running_as(daemon_->pid(), 0)).size() == 2; },
        kPatience));
    held_child_ = children.front() == roots_child_ ? children.back() : children.front();
  }

  types::MacosLaunchRequest roots_;
  types::MacosLaunchRequest held_;
  std::optional<HeldUpLaunch> roots_launch_;
  pid_t roots_child_ = 0;
  pid_t held_child_ = 0;
  std::optional<HeldPeerLaunch> peer_;
};

TEST_F(RootAndPeerHeldLaunches, RootsLaunchIsAnsweredThoughAPeersChildMadeMeanwhileIsHeldUp) {
  start_daemon();
  ASSERT_NO_FATAL_FAILURE(send_roots());
  // Nobody's child is made while root's is on its way, root's start report
  // in the daemon's table.
  ASSERT_NO_FATAL_FAILURE(send_nobodys());

  // Root's child goes on to its program; nobody's stays where it is.
  ASSERT_NO_FATAL_FAILURE(empty_full_pipe(roots_launch_->error_reader.get()));
  EXPECT_EQ(read_frame_within(roots_launch_->connection.get(), kPatience), launched_reply(roots_))
      << "root's launch waited for nobody's held child";

  EXPECT_EQ(peer_->released_reply(), launched_reply(held_));
}

// What each descriptor of process `pid` leads to ("pipe:[1234]", a path...).
std::vector<std::string> open_descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = fs::read_symlink(entry.path(), error);
    if (!error)
      targets.push_back(target.string());
  }
  return targets;
}

TEST_F(RootAndPeerHeldLaunches, APeersChildHeldOnItsWayKeepsNoOtherClientsDescriptors) {
  // Nobody's child stays held until the test lets it go, however long the
  // wait for root's connection to end takes.
  child_start_timing_.exec_bound = std::chrono::minutes(10);
  start_daemon();
  ASSERT_NO_FATAL_FAILURE(send_roots());
  struct stat roots_pipe {};
  ASSERT_EQ(::fstat(roots_launch_->error_reader.get(), &roots_pipe), 0);
  const std::string roots_pipe_name = "pipe:[" + std::to_string(roots_pipe.st_ino) + "]";
  // Nobody's child is made while the daemon holds root's connection and the
  // streams root passed.
  ASSERT_NO_FATAL_FAILURE(send_nobodys());

  // Root's child goes on to its program; the daemon answers root, closes
  // its copies of root's streams and then root's connection.
  ASSERT_NO_FATAL_FAILURE(empty_full_pipe(roots_launch_->error_reader.get()));
  EXPECT_EQ(read_frame_within(roots_launch_->connection.get(), kPatience), launched_reply(roots_));
  EXPECT_EQ(read_frame_within(roots_launch_->connection.get(), kPatience), "<closed>")
      << "root's connection ends when the daemon closes it, though nobody's child is held";
  ASSERT_EQ(command_name(held_child_), command_name(daemon_->pid()))
      << "nobody's child is still on its way";
  const std::vector<std::string> targets = open_descriptor_targets(held_child_);
  EXPECT_EQ(std::ranges::count(targets, roots_pipe_name), 0)
      << "nobody's held child has the standard error root passed open: "
      << ::testing::PrintToString(targets);

  EXPECT_EQ(peer_->released_reply(), launched_reply(held_));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
