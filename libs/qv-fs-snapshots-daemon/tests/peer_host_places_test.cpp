// The places the daemon's FUSE and interpose hosts work in, as a peer
// running as nobody can tamper with them: runtime directories, mount points
// and the files inside them. Whatever the peer plants or swaps, root acts
// only on what it checked, and only as far as the peer could have itself.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "peer_host_places.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"

namespace qv_fs_snapshots_daemon::peer_testing::host_places {
namespace {

TEST_F(UnprivilegedPeerTest,
       RootsInterposeSessionNeverMovesIntoWhatAPeerPlantedInASharedDirectory) {
  // Root's, sticky and writable by all, as /tmp is.
  const fs::path shared_tmp = scratch_.path() / "tmp";
  fs::create_directory(shared_tmp);
  fs::permissions(shared_tmp, fs::perms(01777));
  const fs::path runtime = shared_tmp / "quorvelfs-interpose";
  const qv_testkit::ScopedEnv runtime_env("QUORVELFS_INTERPOSE_RUNTIME_DIR", runtime.string());
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  const fs::path roots_repo = scratch_.path() / "roots-repo";
  fs::create_directories(roots_repo);
  const fs::path others = scratch_.path() / "others";
  fs::create_directory(others);
  ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
  fs::permissions(others, fs::perms(0750));

  struct Plant {
    std::string_view what;
    std::function<int()> plant;  // run as nobody
    fs::path victim;
    Ownership victims;
    std::string refusal;  // how the reply's error text begins
  };
  const Plant plants[] = {
      {"a link to another user's directory",
       [&] { return ::symlink(others.c_str(), runtime.c_str()); }, others,
       Ownership{kOtherUser, 0750},
       "I/O error: cannot reach " + runtime.string() + " for uid 0: refusing symlink " +
           runtime.string() + " -> " + others.string()},
      {"a directory of the peer's", [&] { return ::mkdir(runtime.c_str(), 0777); }, runtime,
       Ownership{kNobody, 0777},
       "I/O error: refusing to use " + runtime.string() + " for uid 0: it is owned by uid 65534"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_EQ(as_nobody([&] {
                ::umask(0);
                return outcome(plant.plant());
              }),
              "ok");
    const std::string refusal = error_text_of(
        reply_in(testing::BlockingClient(daemon_->socket())
                     .exchange(request::MountQuorvelFsInterpose{
                         {.repo_root = text(roots_repo.string()), .uid = 0, .gid = 0}})));
    EXPECT_EQ(refusal.substr(0, plant.refusal.size()), plant.refusal) << refusal;
    EXPECT_EQ(ownership_of(plant.victim), plant.victims);
    EXPECT_TRUE(fs::is_empty(plant.victim)) << "root wrote nothing there";
    fs::remove(runtime);
  }
}

TEST_F(PeerFuseHostTest, ThePeersMountLeavesTheSharedRuntimeDirectoryToRoot) {
  start_daemon();
  const fs::path home = home_of_nobody(scratch_.path());
  EXPECT_EQ(fuse_status_or_error(as_nobody_send(
                request_frame(request::MountQuorvelFsFuse{fuse_mount_at(home / "mnt", kNobody)}))),
            "mounted");
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
            reply_frame(types::success_reply()));
  EXPECT_EQ(ownership_of(runtime_), (Ownership{0, 0755}));

  // What the directory's owner could do to root's next host: put a
  // directory where its configuration goes, a file of its own where its log
  // goes.
  const fs::path config = runtime_ / "fs-config.json";
  const fs::path log = runtime_ / "quorvelfs-fuse-host.log";
  EXPECT_EQ(as_nobody([&] {
              std::string done = outcome(::unlink(config.c_str()));
              done += ", " + outcome(::mkdir(config.c_str(), 0755));
              return done + ", " + outcome(::unlink(log.c_str()));
            }),
            "Permission denied, File exists, Permission denied");
  EXPECT_EQ(fuse_status_or_error(testing::BlockingClient(daemon_->socket())
                                     .exchange(request::MountQuorvelFsFuse{
                                         fuse_mount_at(scratch_.path() / "roots-mnt", 0)})),
            "mounted");
  EXPECT_EQ(ownership_of(log).uid, 0U);
  EXPECT_EQ(testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsFuse{}),
            reply_frame(types::success_reply()));
}

TEST_F(PeerFuseHostTest, AnUnmountStopsThePeersOwnMountWhereverItsPathNowLeads) {
  start_daemon();
  // Root's tmpfs, in a directory only root may enter.
  const fs::path roots_private = scratch_.path() / "roots-private";
  fs::create_directories(roots_private / "mnt");
  fs::permissions(roots_private, fs::perms(0700));
  ASSERT_EQ(::mount("tmpfs", (roots_private / "mnt").c_str(), "tmpfs", 0, nullptr), 0);
  qv_testkit::write_file(roots_private / "mnt" / "roots-file", "root's");
  const fs::path home = home_of_nobody(scratch_.path());
  const DetachedAtExit leftovers({roots_private / "mnt", home / "away" / "mnt"});
  make_nobodys_directory(home / "sub");
  EXPECT_EQ(fuse_status_or_error(as_nobody_send(request_frame(
                request::MountQuorvelFsFuse{fuse_mount_at(home / "sub" / "mnt", kNobody)}))),
            "mounted");

  // The mount point's parent moves aside, and a link to root's directory
  // takes its name: the peer's path now leads to root's tmpfs.
  EXPECT_EQ(as_nobody([&] {
              std::string done = outcome(::rename((home / "sub").c_str(), (home / "away").c_str()));
              return done + ", " +
                     outcome(::symlink(roots_private.c_str(), (home / "sub").c_str()));
            }),
            "ok, ok");
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
            reply_frame(types::success_reply()));
  EXPECT_TRUE(is_mounted_on(roots_private / "mnt"));
  EXPECT_EQ(qv_testkit::read_file(roots_private / "mnt" / "roots-file"), "root's");
  EXPECT_FALSE(is_mounted_on(home / "away" / "mnt")) << "the peer's own mount is gone";
}

TEST_F(PeerFuseHostTest, TheReadinessProbeNeitherWaitsOnNorFollowsWhatThePeerPutAtTheControlFile) {
  // A host that never mounts: only what the peer put there could answer.
  const qv_testkit::ScopedEnv never_ready("QV_TEST_FUSE_HOST_MODE", "never-ready");
  start_daemon();
  fs::create_directories(runtime_);
  const fs::path roots_private = scratch_.path() / "roots-private";
  fs::create_directories(roots_private);
  fs::permissions(roots_private, fs::perms(0700));
  qv_testkit::write_file(roots_private / "secret", "root's");
  const fs::path home = home_of_nobody(scratch_.path());

  struct Plant {
    std::string_view what;
    std::function<int(const fs::path& control)> plant;  // run as nobody
  };
  const Plant plants[] = {
      {"a FIFO, which would block a reader until someone writes",
       [](const fs::path& control) { return ::mkfifo(control.c_str(), 0666); }},
      {"a link to a file of root's",
       [&](const fs::path& control) {
         return ::symlink((roots_private / "secret").c_str(), control.c_str());
       }},
  };
  int index = 0;
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    const fs::path mount_point = home / ("mnt-" + std::to_string(index++));
    EXPECT_EQ(as_nobody([&] {
                ::mkdir(mount_point.c_str(), 0755);
                ::mkdir((mount_point / ".quorvelfs").c_str(), 0755);
                return outcome(plant.plant(mount_point / ".quorvelfs" / "control"));
              }),
              "ok");
    const fs::path socket = daemon_->socket();
    const std::string mount = request_frame(
        request::MountQuorvelFsFuse{fuse_mount_at(mount_point, kNobody, /*timeout_ms=*/1000)});
    qv_testkit::ForkedCall mounting(
        [&] { return drop_to_nobody() ? round_trip(socket, mount) : std::string("<not nobody>"); });
    // The host has started, and its readiness is being waited for.
    ASSERT_TRUE(appears_within_patience(runtime_, "quorvelfs-fuse-host.pid"));
    EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})), reply_frame(types::success_reply()))
        << "another peer is answered meanwhile";
    EXPECT_EQ(error_text_of(reply_in(mounting.result())), "mount did not become ready within 1s");
  }
}

TEST_F(PeerFuseHostTest, TheHostMountsOnTheCheckedDirectoryEvenWhenItsNameIsSwappedAfterTheCheck) {
  // The host waits at this gate between its start and its mount.
  const fs::path gate = scratch_.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const qv_testkit::ScopedEnv gated("QV_TEST_FUSE_HOST_GATE", gate.string());
  start_daemon();
  const qv_base::UniqueFd gate_writer(::open(gate.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(gate_writer.valid());
  const fs::path roots = scratch_.path() / "roots-dir";
  fs::create_directories(roots);
  qv_testkit::write_file(roots / "roots-file", "root's");
  const fs::path home = home_of_nobody(scratch_.path());
  const fs::path mount_point = home / "mnt";
  make_nobodys_directory(mount_point);
  const DetachedAtExit leftovers({roots, home / "moved"});

  // Once the daemon has handed the checked directory over, the peer moves
  // it aside and puts a link to root's directory in its place; then the
  // host may mount.
  qv_testkit::Pipe watching = qv_testkit::make_pipe();
  qv_testkit::ForkedCall swapper([&] {
    if (!drop_to_nobody())
      return std::string("<not nobody>");
    const qv_base::UniqueFd events(::inotify_init1(IN_CLOEXEC));
    if (::inotify_add_watch(events.get(), mount_point.c_str(), IN_ATTRIB) < 0 ||
        ::write(watching.write_end.get(), "w", 1) != 1)
      return std::string("<no watch>");
    if (!readable_within(events.get(), kPatience))
      return std::string("<no ownership change>");
    std::string done = outcome(::rename(mount_point.c_str(), (home / "moved").c_str()));
    done += ", " + outcome(::symlink(roots.c_str(), mount_point.c_str()));
    return done + ", " + (::write(gate_writer.get(), "g", 1) == 1 ? "opened" : "closed");
  });
  watching.write_end.reset();
  char watched = 0;
  ASSERT_EQ(::read(watching.read_end.get(), &watched, 1), 1);
  auto request = fuse_mount_at(mount_point, kNobody, 20000);
  request.allow_other = true;
  const std::string mounted = as_nobody_send(request_frame(request::MountQuorvelFsFuse{request}));
  EXPECT_EQ(swapper.result(), "ok, ok, opened");

  EXPECT_FALSE(is_mounted_on(roots));
  EXPECT_EQ(qv_testkit::read_file(roots / "roots-file"), "root's");
  EXPECT_EQ(fuse_status_or_error(mounted), "mounted");
  EXPECT_TRUE(is_mounted_on(home / "moved")) << "the directory that was checked";
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(is_mounted_on(home / "moved"));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::host_places
