/*
 * Checks what the peer queries report for three descriptors: one end of a connected socket pair, a
 * Unix socket that was never connected, and a pipe. Results are compared with the test process's
 * own ids or with std::errc values.
 */
#include "qv_platform/peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qv_base/unique_fd.hpp"

namespace {

using namespace qv_platform::peer;

TEST(PeerQuery, ConnectedSocketNamesTheProcessAtTheOtherEnd) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const qv_base::UniqueFd ours(ends[0]);
  const qv_base::UniqueFd theirs(ends[1]);

  // Both ends were made by this process, so the peer's ids are its own.
  EXPECT_EQ(getpeereid(ours.get()), (PeerIds{::geteuid(), ::getegid()}));
  EXPECT_EQ(local_peer_pid(ours.get()), ::getpid());
  EXPECT_EQ(local_peer_token(ours.get()).error(), std::errc::no_protocol_option)
      << "Linux keeps no audit token";
}

TEST(PeerQuery, SocketWithoutPeerHasNoCredentials) {
  const qv_base::UniqueFd lonely(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(lonely);

  EXPECT_EQ(getpeereid(lonely.get()).error(), std::errc::not_connected);
  EXPECT_EQ(local_peer_pid(lonely.get()).error(), std::errc::not_connected);
  // A missing peer is reported ahead of the missing audit token: the connected socket above gets
  // no_protocol_option instead.
  EXPECT_EQ(local_peer_token(lonely.get()).error(), std::errc::not_connected);
}

TEST(PeerQuery, DescriptorThatIsNoSocketFails) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const qv_base::UniqueFd read_end(pipe_ends[0]);
  const qv_base::UniqueFd write_end(pipe_ends[1]);

  EXPECT_EQ(getpeereid(read_end.get()).error(), std::errc::not_a_socket);
}

}  // namespace
