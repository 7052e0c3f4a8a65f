// A chroot path a peer names, whose lookup the peer can stall for as long as
// it likes (a directory of its own FUSE mount whose server never answers, a
// directory lock it holds along the way): only that launch waits for it.
// Root's requests are answered meanwhile, and the launch gets its answer
// once the lookup ends.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "held_lookup_mount.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/forked_child.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// A connection to `socket` that nobody made, so the daemon takes it for
// nobody's, handed to this process; invalid when any step failed.
qv_base::UniqueFd stalled_lookup_nobodys_connection(const fs::path& socket) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return {};
  const qv_base::UniqueFd ours(ends[0]);
  const qv_base::UniqueFd theirs(ends[1]);
  {
    const qv_testkit::ForkedChild peer([&] {
      if (!drop_to_nobody())
        return false;
      const qv_base::UniqueFd connection = connect_to(socket);
      const std::array handed{connection.get()};
      return connection.valid() &&
             qv_platform::send_with_rights(theirs.get(), "c", handed).value_or(0) == 1;
    });
    if (!peer.setup_succeeded())
      return {};
  }
  std::array<char, 1> mark{};
  auto received = qv_platform::receive_with_rights(ours.get(), mark, 1);
  if (!received || received->descriptors.size() != 1)
    return {};
  return std::move(received->descriptors.front());
}

bool sent_whole(int connection, const std::string& frame) {
  return ::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

TEST_F(UnprivilegedPeerTest, AChrootWhoseLookupStallsHoldsOnlyItsOwnLaunch) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  start_daemon();
  const fs::path socket = daemon_->socket();
  const fs::path held = staging_ / "held";
  fs::create_directory(held);
  std::optional<HeldLookupMount> mount = HeldLookupMount::start(held);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << held;

  const qv_base::UniqueFd nobodys = stalled_lookup_nobodys_connection(socket);
  ASSERT_TRUE(nobodys.valid()) << "nobody could not connect and hand over its connection";
  ASSERT_TRUE(sent_whole(nobodys.get(), request_frame(request::LaunchQuorvelFsSandbox{
                                            chrooted_launch(held / "sandbox-held")})));
  ASSERT_TRUE(mount->lookup_arrived(kPatience)) << daemon_->log();

  const qv_base::UniqueFd roots = connect_to(socket);
  ASSERT_TRUE(roots.valid());
  ASSERT_TRUE(sent_whole(roots.get(), request_frame(request::Ping{})));
  const bool ping_answered = readable_within(roots.get(), kPatience);
  EXPECT_TRUE(ping_answered) << "root's Ping waited for the peer's chroot lookup";
  EXPECT_FALSE(readable_within(nobodys.get(), std::chrono::milliseconds(0)))
      << "the launch was answered before its chroot was looked up";

  mount->release();
  if (ping_answered) {
    EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
  }
  const std::string launch_reply = read_reply(nobodys.get());
  EXPECT_NE(launch_reply.find("invalid chroot path"), std::string::npos) << launch_reply;
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
