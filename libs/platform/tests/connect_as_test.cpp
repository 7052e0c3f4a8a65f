/*
 * Checks that connect_unix_as connects to a Unix socket under another user's ids, so that the
 * listener sees those ids and the kernel judges access by them. The fixture's tests each have root
 * bind a listener through listen_at with a chosen mode and group, connect as kNobody or a variant
 * of it, and then look at the result. They need root and are skipped without it. The path checks
 * at the end need neither root nor a listener.
 */
#include "qv_platform/connect_as.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "qv_platform/peer.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kSharedGroup = 4343;
const ConnectIdentity kAsNobody{.uid = kNobody, .gid = kNobody, .groups = {kNobody}};

// A listening socket of root's at `path`, with the mode and group given.
qv_base::UniqueFd listen_at(const fs::path& path, mode_t mode, gid_t group = 0) {
  // Non-blocking, so that accept4 on an empty queue returns EAGAIN at once; the test of the
  // unreachable socket would otherwise hang there.
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The mode is set after bind because bind creates the socket file under the process's umask.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0 || ::chmod(path.c_str(), mode) != 0 ||
      ::chown(path.c_str(), 0, group) != 0)
    return {};
  return listener;
}

class ConnectAs : public ::testing::Test {
 protected:
  void SetUp() override { QV_SKIP_UNLESS_ROOT(); }

  qv_testkit::TempDir scratch_{"qv-connect-as"};
};

TEST_F(ConnectAs, TheListenerSeesTheUserAsItsPeer) {
  fs::permissions(scratch_.path(), fs::perms(0755));
  const fs::path path = scratch_.path() / "open.sock";
  const auto listener = listen_at(path, 0666);
  ASSERT_TRUE(listener.valid());

  // The kernel queues the connection in the listener's backlog, so connecting finishes before
  // accept4 is called and one thread can play both sides.
  auto connected = connect_unix_as(path.string(), kAsNobody);
  ASSERT_TRUE(connected) << connected.error().message();
  const qv_base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(peer::getpeereid(accepted.get()),
            (peer::PeerIds{.effective_uid = kNobody, .effective_gid = kNobody}));
  EXPECT_EQ(::write(connected->get(), "x", 1), 1) << "the socket handed back is connected";
}

TEST_F(ConnectAs, ASocketTheUserCannotReachIsNeverConnected) {
  const fs::path closed = scratch_.path() / "closed";
  fs::create_directories(closed);
  fs::permissions(scratch_.path(), fs::perms(0755));
  fs::permissions(closed, fs::perms(0700));
  const fs::path path = closed / "root-only.sock";
  const auto listener = listen_at(path, 0600);
  ASSERT_TRUE(listener.valid());

  EXPECT_EQ(connect_unix_as(path.string(), kAsNobody).error(), std::errc::permission_denied);
  EXPECT_EQ(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), -1);
  EXPECT_EQ(errno, EAGAIN) << "nothing was waiting to be accepted";
}

TEST_F(ConnectAs, TheUsersGroupsCountAndNothingElse) {
  fs::permissions(scratch_.path(), fs::perms(0755));
  const fs::path path = scratch_.path() / "group.sock";
  const auto listener = listen_at(path, 0660, kSharedGroup);
  ASSERT_TRUE(listener.valid());

  EXPECT_EQ(connect_unix_as(path.string(), kAsNobody).error(), std::errc::permission_denied);
  // Connecting needs write permission on the socket file. Mode 0660 gives it to root and
  // kSharedGroup alone, so this one added group turns the refusal above into a connection.
  ConnectIdentity member = kAsNobody;
  member.groups.push_back(kSharedGroup);
  EXPECT_TRUE(connect_unix_as(path.string(), member));
}

TEST(ConnectAsPaths, UnusablePathsFailBeforeAnythingStarts) {
  EXPECT_EQ(connect_unix_as(std::string(200, 'a'), kAsNobody).error(),
            std::errc::filename_too_long);
  // The explicit length 3 keeps the NUL inside the string; without it the path would be just "a".
  EXPECT_EQ(connect_unix_as(std::string("a\0b", 3), kAsNobody).error(),
            std::errc::invalid_argument);
}

}  // namespace
}  // namespace qv_platform
