// The FUSE and interpose hosts the daemon starts, asked about by a peer as
// nobody: only the uid that mounted a host stops or replaces it, and an
// interpose mount over what the peer cannot read is refused alike for any
// name.

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "handed_connection.hpp"
#include "mode_support.hpp"
#include "never_ready_interpose_host.hpp"
#include "peer_daemon.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// A process, kept as it is now: it cannot be mistaken for a later one
// reusing its number.
class KeptProcess {
 public:
  explicit KeptProcess(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  [[nodiscard]] bool valid() const { return fd_.valid(); }
  // Whether it still runs: its descriptor turns readable once it ended.
  [[nodiscard]] bool running() const {
    pollfd watched{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) == 0;
  }

 private:
  qv_base::UniqueFd fd_;
};

// Where nobody may make what a mount of its own needs.
fs::path nobodys_home(const fs::path& scratch) {
  const fs::path home = scratch / "nobody-home";
  fs::create_directories(home);
  EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  return home;
}

TEST_F(UnprivilegedPeerTest, OnlyTheUidThatMountedAFuseHostStopsIt) {
  QV_SKIP_UNLESS_FUSE();
  // The real unmount tool: a host left mounted would outlive the test.
  fs::remove(bin_.dir() / "umount");
  const qv_testkit::ScopedEnv runtime("QUORVELFS_FUSE_RUNTIME_DIR",
                                      (scratch_.path() / "fuse-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST);
  start_daemon();
  const fs::path mount_point = scratch_.path() / "fuse-mnt";
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  const types::Response mounted = reply_in(
      testing::BlockingClient(daemon_->socket()).exchange(request::MountQuorvelFsFuse{mount}));
  const auto* status = std::get_if<types::response::FuseStatus>(&mounted);
  ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
  const KeptProcess roots_host(static_cast<pid_t>(status->value.pid));
  ASSERT_TRUE(roots_host.valid());

  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
            reply_frame(types::error_reply("QuorvelFS FUSE unmount refused: peer uid 65534 "
                                           "cannot unmount the host mounted by uid 0")));
  EXPECT_TRUE(roots_host.running());
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point), true);

  EXPECT_EQ(testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsFuse{}),
            reply_frame(types::success_reply()));
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point), false);
}

TEST_F(UnprivilegedPeerTest, OnlyTheUidThatMountedAnInterposeHostStopsOrReplacesIt) {
  const qv_testkit::ScopedEnv runtime("QUORVELFS_INTERPOSE_RUNTIME_DIR",
                                      (scratch_.path() / "interpose-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  const fs::path roots_repo = scratch_.path() / "roots-repo";
  fs::create_directories(roots_repo);
  const fs::path home = nobodys_home(scratch_.path());
  const fs::path own_repo = home / "repo";
  fs::create_directories(own_repo);
  ASSERT_EQ(::chown(own_repo.c_str(), kNobody, kNobody), 0);
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};
  const std::string own_mount = request_frame(request::MountQuorvelFsInterposeWithHints{
      {{.repo_root = text(own_repo.string()), .uid = kNobody, .gid = kNobody}, own_places}});

  const types::Response mounted =
      reply_in(testing::BlockingClient(daemon_->socket())
                   .exchange(request::MountQuorvelFsInterpose{
                       {.repo_root = text(roots_repo.string()), .uid = 0, .gid = 0}}));
  const auto* status = std::get_if<types::response::InterposeStatus>(&mounted);
  ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
  const KeptProcess roots_host(static_cast<pid_t>(status->value.pid));
  ASSERT_TRUE(roots_host.valid());

  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::error_reply("QuorvelFS interpose unmount refused: peer uid 65534 "
                                           "cannot unmount the session mounted by uid 0")));
  // A mount of another repository would replace root's session.
  EXPECT_EQ(as_nobody_send(own_mount),
            reply_frame(types::error_reply("QuorvelFS interpose mount refused: peer uid 65534 "
                                           "cannot replace the session mounted by uid 0")));
  EXPECT_TRUE(roots_host.running());
  EXPECT_FALSE(fs::exists(own_repo / "host-starts"));

  // Once root's session is gone, the peer's own is the peer's to end.
  EXPECT_EQ(
      testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsInterpose{}),
      reply_frame(types::success_reply()));
  const types::Response own = reply_in(as_nobody_send(own_mount));
  ASSERT_NE(std::get_if<types::response::InterposeStatus>(&own), nullptr) << daemon_->log();
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()));
}

// Nobody's interpose mount whose host never gets ready, with as long a wait
// for it as nobody asks (an hour): the daemon serving `socket` has started
// the host, and the mount waits for it. `mounting` awaits its reply; invalid
// when nobody could not send it or the host did not start.
struct PeersWaitingMount {
  qv_base::UniqueFd mounting;
  std::string trouble;
};

PeersWaitingMount send_peers_waiting_mount(const fs::path& socket, const fs::path& home,
                                           const NeverReadyInterposeHost& never_ready) {
  const std::string own_mount = request_frame(request::MountQuorvelFsInterposeWithHints{
      {{.repo_root = text((home / "repo").string()),
        .uid = kNobody,
        .gid = kNobody,
        .mount_timeout_ms = 3'600'000},
       {.socket_path = text((home / "run" / "interpose.sock").string()),
        .runtime_dir = text((home / "run").string())}}});
  PeersWaitingMount waiting{.mounting = handed_connection(kNobody, socket, own_mount),
                            .trouble = {}};
  if (!waiting.mounting.valid())
    return {.mounting = {}, .trouble = "nobody could not connect and send its mount"};
  // Opens once the host started: the mount waits for it to get ready.
  if (!never_ready.gate_once_started().valid())
    return {.mounting = {}, .trouble = "the peer's host never started"};
  return waiting;
}

// Sends `frame` as root and awaits its reply within the tests' patience;
// empty when none came.
std::optional<std::string> roots_reply_within_patience(const fs::path& socket,
                                                       const std::string& frame) {
  const qv_base::UniqueFd roots = connect_to(socket);
  if (!roots.valid() || ::send(roots.get(), frame.data(), frame.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(frame.size()))
    return std::nullopt;
  if (!readable_within(roots.get(), kPatience))
    return std::nullopt;
  return read_reply(roots.get());
}

// A peer's interpose host that never gets ready: root's unmount stops it
// now, rather than waiting for the peer's mount to give up.
TEST_F(UnprivilegedPeerTest, RootsInterposeUnmountStopsAPeersHostThatNeverGetsReady) {
  const fs::path home = nobodys_home(scratch_.path());
  const NeverReadyInterposeHost never_ready(scratch_.path() / "host-gate", home / "repo");
  ASSERT_EQ(never_ready.trouble(), "");
  start_daemon();
  const PeersWaitingMount peers = send_peers_waiting_mount(daemon_->socket(), home, never_ready);
  ASSERT_EQ(peers.trouble, "") << daemon_->log();

  const auto unmounted = roots_reply_within_patience(
      daemon_->socket(), request_frame(request::UnmountQuorvelFsInterpose{}));
  ASSERT_TRUE(unmounted) << "root's unmount waited for the peer's mount to give up";
  EXPECT_EQ(*unmounted, reply_frame(types::success_reply())) << daemon_->log();
  const types::Response mounted = reply_in(read_reply(peers.mounting.get()));
  EXPECT_TRUE(std::holds_alternative<types::response::ErrorText>(mounted))
      << "reply " << mounted.index() << "\n"
      << daemon_->log();
}

// The same for root's mount of another repository: it would replace the
// peer's session once ready, so it does not wait for the peer's host.
TEST_F(UnprivilegedPeerTest, RootsInterposeMountDoesNotWaitForAPeersHostThatNeverGetsReady) {
  const qv_testkit::ScopedEnv runtime("QUORVELFS_INTERPOSE_RUNTIME_DIR",
                                      (scratch_.path() / "interpose-run").string());
  const fs::path home = nobodys_home(scratch_.path());
  const fs::path gate = scratch_.path() / "host-gate";
  const NeverReadyInterposeHost never_ready(gate, home / "repo");
  ASSERT_EQ(never_ready.trouble(), "");
  start_daemon();
  const PeersWaitingMount peers = send_peers_waiting_mount(daemon_->socket(), home, never_ready);
  ASSERT_EQ(peers.trouble, "") << daemon_->log();
  // Root's host passes the gate at once.
  fs::remove(gate);
  qv_testkit::write_file(gate, "");

  const fs::path roots_repo = scratch_.path() / "roots-repo";
  fs::create_directories(roots_repo);
  const auto mounted = roots_reply_within_patience(
      daemon_->socket(), request_frame(request::MountQuorvelFsInterpose{
                             {.repo_root = text(roots_repo.string()), .uid = 0, .gid = 0}}));
  ASSERT_TRUE(mounted) << "root's mount waited for the peer's mount to give up";
  const types::Response roots = reply_in(*mounted);
  EXPECT_NE(std::get_if<types::response::InterposeStatus>(&roots), nullptr)
      << "reply " << roots.index() << "\n"
      << daemon_->log();
  const types::Response own = reply_in(read_reply(peers.mounting.get()));
  EXPECT_TRUE(std::holds_alternative<types::response::ErrorText>(own))
      << "reply " << own.index() << "\n"
      << daemon_->log();
  EXPECT_EQ(
      testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsInterpose{}),
      reply_frame(types::success_reply()));
}

TEST_F(UnprivilegedPeerTest, AnInterposeMountOverWhatThePeerCannotReadIsRefusedAlikeForAnyName) {
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  // Root's private directory: what it holds is none of the peer's business.
  const fs::path closed = scratch_.path() / "roots-private";
  fs::create_directories(closed / "present");
  fs::permissions(closed, fs::perms(0700));
  const fs::path home = nobodys_home(scratch_.path());
  fs::create_directory_symlink(closed / "present", home / "into-private");
  ASSERT_EQ(::lchown((home / "into-private").c_str(), kNobody, kNobody), 0);
  const fs::path unlisted = home / "unlisted";
  fs::create_directory(unlisted);
  ASSERT_EQ(::chown(unlisted.c_str(), kNobody, kNobody), 0);
  fs::permissions(unlisted, fs::perms(0300));
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};

  for (const fs::path& root :
       {closed / "present", closed / "absent", closed, home / "into-private", unlisted}) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(
        as_nobody_send(request_frame(request::MountQuorvelFsInterposeWithHints{
            {{.repo_root = text(root.string()), .uid = kNobody, .gid = kNobody}, own_places}})),
        reply_frame(types::error_reply("QuorvelFS interpose mount refused: peer uid 65534 "
                                       "cannot read the repository root " +
                                       root.string())));
  }
  EXPECT_FALSE(fs::exists(closed / "present" / "host-starts"));
  EXPECT_FALSE(fs::exists(home / "run"));
}

// The peer swaps its repository for a link once its own lookup is done and
// before root holds the directory: whatever the link leads to, the peer
// learns nothing of it, neither its name nor whether it is there.
TEST_F(UnprivilegedPeerTest, AnInterposeRepositorySwappedAfterItsCheckTellsNothingOfTheTarget) {
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  const fs::path closed = scratch_.path() / "roots-private";
  fs::create_directories(closed / "present");
  qv_testkit::write_file(closed / "secret-file", "root's");
  fs::permissions(closed, fs::perms(0700));
  const fs::path home = nobodys_home(scratch_.path());
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};
  const fs::path targets[] = {closed / "present", closed / "absent", closed / "secret-file"};
  const auto repo_for = [&](const fs::path& target) {
    return home / ("repo-for-" + target.filename().string());
  };
  // In the daemon, just before root opens each path itself.
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  for (const fs::path& target : targets) {
    const fs::path repo = repo_for(target);
    fs::create_directory(repo);
    ASSERT_EQ(::chown(repo.c_str(), kNobody, kNobody), 0);
    twin->act_before_next(qv_platform::HostCall::Openat, repo.string(), [repo, target] {
      fs::rename(repo, repo.string() + "-away");
      fs::create_directory_symlink(target, repo);
    });
  }
  daemon_host_ = twin;
  start_daemon();

  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    const fs::path repo = repo_for(target);
    EXPECT_EQ(
        as_nobody_send(request_frame(request::MountQuorvelFsInterposeWithHints{
            {{.repo_root = text(repo.string()), .uid = kNobody, .gid = kNobody}, own_places}})),
        reply_frame(types::error_reply("QuorvelFS interpose mount refused: peer uid 65534 "
                                       "cannot read the repository root " +
                                       repo.string())));
    EXPECT_TRUE(fs::is_symlink(repo)) << "the swap happened";
  }
  EXPECT_FALSE(fs::exists(closed / "present" / "host-starts"));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
