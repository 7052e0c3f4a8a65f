// The places the daemon's FUSE and interpose hosts work in, as a peer
// running as nobody can tamper with them: runtime directories, mount points
// and the files inside them. Whatever the peer plants or swaps, root acts
// only on what it checked, and only as far as the peer could have itself.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// The error text of a reply, or "(not an error)".
std::string error_text_of(const types::Response& reply) {
  const auto* error = std::get_if<types::response::ErrorText>(&reply);
  return error != nullptr ? std::string(error->value.begin(), error->value.end())
                          : std::string("(not an error)");
}

// "ok", or the failed call's error text; for scripts run as nobody.
std::string outcome(int result) {
  return result == 0 ? std::string("ok") : std::string(std::strerror(errno));
}

struct Ownership {
  uid_t uid;
  mode_t mode;
  friend bool operator==(const Ownership&, const Ownership&) = default;
};

Ownership ownership_of(const fs::path& path) {
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_mode & 07777};
}

bool is_mounted_on(const fs::path& path) {
  return qv_platform::is_mount_root(*qv_platform::posix_host_calls(), path) == true;
}

// Detaches whatever is still mounted on the paths it was given when it goes,
// so that a test that failed leaves no mount behind in its scratch
// directory.
class DetachedAtExit {
 public:
  explicit DetachedAtExit(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  DetachedAtExit(const DetachedAtExit&) = delete;
  DetachedAtExit& operator=(const DetachedAtExit&) = delete;
  ~DetachedAtExit() {
    for (const fs::path& path : paths_) {
      while (::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
      }
    }
  }

 private:
  std::vector<fs::path> paths_;
};

// Waits until `name` appears in the directory `dir`: true, or false after
// kPatience.
bool appears_within_patience(const fs::path& dir, const std::string& name) {
  const qv_base::UniqueFd events(::inotify_init1(IN_CLOEXEC));
  if (!events.valid() ||
      ::inotify_add_watch(events.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    return false;
  if (fs::exists(dir / name))
    return true;
  alignas(inotify_event) char buffer[4096];
  while (readable_within(events.get(), kPatience)) {
    const ssize_t count = ::read(events.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name)
        return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A directory of nobody's own, where its mounts go.
fs::path home_of_nobody(const fs::path& scratch) {
  const fs::path home = scratch / "home-of-nobody";
  fs::create_directories(home);
  EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  return home;
}

types::QuorvelFsFuseMountRequest fuse_mount_at(const fs::path& mount_point, uid_t owner,
                                               std::uint32_t timeout_ms = 0) {
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  mount.uid = owner;
  mount.gid = owner;
  mount.mount_timeout_ms = timeout_ms;
  return mount;
}

// `path` made as a directory of nobody's.
void make_nobodys_directory(const fs::path& path) {
  fs::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
}

// A daemon whose FUSE mounts are served by the repository's test host,
// with its runtime directory in the scratch directory.
class PeerFuseHostTest : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    QV_SKIP_UNLESS_FUSE();
    // The real unmount tool: a host left mounted would outlive the test.
    fs::remove(bin_.dir() / "umount");
  }

  [[nodiscard]] std::string fuse_status_or_error(const std::string& reply_frame) const {
    const types::Response reply = reply_in(reply_frame);
    if (std::holds_alternative<types::response::FuseStatus>(reply))
      return "mounted";
    return error_text_of(reply) + "\n" + daemon_->log();
  }

  const fs::path runtime_ = scratch_.path() / "fuse-run";
  const qv_testkit::ScopedEnv runtime_env_{"QUORVELFS_FUSE_RUNTIME_DIR", runtime_.string()};
  const qv_testkit::ScopedEnv host_env_{"QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST};
};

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

// The daemon's interpose and FUSE hosts, each stopped at a gate between its
// start and its first use of the places it was handed, so a peer can swap
// those places' names in between.
class PeerHeldPlacesTest : public PeerFuseHostTest {
 protected:
  void SetUp() override {
    PeerFuseHostTest::SetUp();
    if (IsSkipped())
      return;
    for (const fs::path& gate : {interpose_gate_, fuse_gate_})
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    interpose_gate_writer_ = qv_base::UniqueFd(::open(interpose_gate_.c_str(), O_RDWR | O_CLOEXEC));
    fuse_gate_writer_ = qv_base::UniqueFd(::open(fuse_gate_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(interpose_gate_writer_.valid() && fuse_gate_writer_.valid());
    // FUSE hosts serve on: only a row that removes the marker has its first
    // host exit once it is ready, so that the daemon restarts it.
    qv_testkit::write_file(fuse_exit_marker_, "");
  }

  // The FUSE host's status once `done` holds of it, or the last status seen
  // when the daemon's runtime directory stays still for kPatience.
  types::QuorvelFsFuseStatusData fuse_status_once(
      const std::function<bool(const types::QuorvelFsFuseStatusData&)>& done) {
    const qv_base::UniqueFd events(::inotify_init1(IN_CLOEXEC));
    EXPECT_GE(::inotify_add_watch(events.get(), runtime_.c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE),
              0);
    for (;;) {
      const types::Response reply =
          reply_in(as_nobody_send(request_frame(request::StatusQuorvelFsFuse{})));
      const auto* status = std::get_if<types::response::FuseStatus>(&reply);
      if (status == nullptr)
        return {};
      if (done(status->value) || !readable_within(events.get(), kPatience))
        return status->value;
      alignas(inotify_event) char drained[4096];
      (void)::read(events.get(), drained, sizeof drained);
    }
  }

  const fs::path interpose_gate_ = scratch_.path() / "interpose-gate";
  const fs::path fuse_gate_ = scratch_.path() / "fuse-gate";
  const fs::path interpose_report_ = scratch_.path() / "interpose-report";
  const qv_testkit::ScopedEnv interpose_host_{"QUORVELFS_INTERPOSE_DAEMON_BIN",
                                              QV_TEST_INTERPOSE_HOST};
  const qv_testkit::ScopedEnv interpose_gated_{"QV_TEST_INTERPOSE_HOST_GATE",
                                               interpose_gate_.string()};
  const qv_testkit::ScopedEnv interpose_reported_{"QV_TEST_INTERPOSE_HOST_REPORT",
                                                  interpose_report_.string()};
  const qv_testkit::ScopedEnv fuse_gated_{"QV_TEST_FUSE_HOST_GATE", fuse_gate_.string()};
  const fs::path fuse_exit_marker_ = scratch_.path() / "fuse-host-exited-once";
  const qv_testkit::ScopedEnv fuse_exits_once_{"QV_TEST_FUSE_HOST_MODE", "exit-once"};
  const qv_testkit::ScopedEnv fuse_exit_marked_{"QV_TEST_FUSE_HOST_MARKER",
                                                fuse_exit_marker_.string()};
  qv_base::UniqueFd interpose_gate_writer_;
  qv_base::UniqueFd fuse_gate_writer_;
};

TEST_F(PeerHeldPlacesTest, AHostUsesEveryPlaceAsItWasCheckedWhateverThePeerSwapsInItsName) {
  start_daemon();
  fs::create_directories(runtime_);  // watched for the FUSE host's start
  // Root's: a directory only root may enter, with a file no peer may see.
  const fs::path roots_private = scratch_.path() / "roots-private";
  fs::create_directories(roots_private);
  fs::permissions(roots_private, fs::perms(0700));
  qv_testkit::write_file(roots_private / "secret", "root's");
  const fs::path home = home_of_nobody(scratch_.path());

  // How the peer puts root's directory in the place of its own `name`.
  struct Swap {
    std::string_view how;
    std::function<int(const fs::path& name)> swap;  // run as nobody
  };
  const Swap moved_aside_for_a_link{"moved aside for a link", [&](const fs::path& name) {
                                      const fs::path aside = name.string() + "-moved";
                                      return ::rename(name.c_str(), aside.c_str()) == 0
                                                 ? ::symlink(roots_private.c_str(), name.c_str())
                                                 : -1;
                                    }};
  const Swap exchanged_with_a_link{
      "exchanged with a link in one step", [&](const fs::path& name) {
        const fs::path link = name.string() + "-link";
        if (::symlink(roots_private.c_str(), link.c_str()) != 0)
          return -1;
        return static_cast<int>(
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE));
      }};
  // A directory of the peer's own in its place: one the peer may name.
  const Swap moved_aside_for_a_new_directory{
      "moved aside for a new directory of the peer's", [](const fs::path& name) {
        const fs::path aside = name.string() + "-moved";
        return ::rename(name.c_str(), aside.c_str()) == 0 ? ::mkdir(name.c_str(), 0755) : -1;
      }};
  // The runtime directory moved aside for one of the peer's where the
  // backstore's name leads to root's directory.
  const Swap backstore_made_a_link{
      "its backstore's name made a link", [&](const fs::path& name) {
        std::string backstore;
        for (const std::string& entry : names_in(name)) {
          if (entry.starts_with("backstore-"))
            backstore = entry;
        }
        const fs::path aside = name.string() + "-moved";
        if (backstore.empty() || ::rename(name.c_str(), aside.c_str()) != 0 ||
            ::mkdir(name.c_str(), 0755) != 0)
          return -1;
        return ::symlink(roots_private.c_str(), (name / backstore).c_str());
      }};

  enum class Host : std::uint8_t { interpose, fuse };
  struct Row {
    std::string_view field;
    Host host;
    std::string_view swapped;  // which of the row's directories is swapped
    Swap swap;
    std::string_view name_tail = "";  // ends the name of the row's directory
    // The FUSE host exits once it is ready, and the daemon starts another:
    // that one must mount on the directory first checked, not on what the
    // name leads to now.
    bool restarted = false;
  };
  const Row rows[] = {
      {"interpose repo_root", Host::interpose, "repo", moved_aside_for_a_link},
      {"interpose repo_root", Host::interpose, "repo", exchanged_with_a_link},
      {"interpose repo_root", Host::interpose, "repo", moved_aside_for_a_link,
       "\nlower-dir: secret"},
      {"interpose runtime_dir (the backstore's parent)", Host::interpose, "run",
       backstore_made_a_link},
      {"interpose socket_path's directory", Host::interpose, "sock", moved_aside_for_a_link},
      {"interpose socket_path's directory", Host::interpose, "sock", exchanged_with_a_link},
      {"FUSE HostFs backstore root", Host::fuse, "store", moved_aside_for_a_link},
      {"FUSE HostFs backstore root", Host::fuse, "store", exchanged_with_a_link},
      {"FUSE mount_point", Host::fuse, "mnt", exchanged_with_a_link},
      {"FUSE mount_point, at the host's restart", Host::fuse, "mnt",
       moved_aside_for_a_new_directory, "", /*restarted=*/true},
  };
  const DetachedAtExit leftovers({roots_private});
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.field) + ", " + std::string(row.swap.how) +
                 (row.name_tail.empty() ? "" : ", a name with a newline"));
    const fs::path place = home / ("row-" + std::to_string(index++) + std::string(row.name_tail));
    const DetachedAtExit row_leftovers({place / "mnt", place / "mnt-moved"});
    if (row.restarted)
      fs::remove(fuse_exit_marker_);
    ASSERT_EQ(as_nobody([&] {
                for (const char* dir : {"", "repo", "run", "sock", "store", "mnt"}) {
                  if (::mkdir((place / dir).c_str(), 0755) != 0)
                    return outcome(-1);
                }
                for (const char* dir : {"repo", "store"}) {
                  const qv_base::UniqueFd file(::creat((place / dir / "peer-file").c_str(), 0644));
                  if (!file.valid())
                    return outcome(-1);
                }
                return outcome(0);
              }),
              "ok");
    std::string frame;
    fs::path started_in;
    std::string started;
    if (row.host == Host::interpose) {
      frame = request_frame(request::MountQuorvelFsInterposeWithHints{
          {{.repo_root = text((place / "repo").string()),
            .uid = kNobody,
            .gid = kNobody,
            .mount_timeout_ms = 20000},
           {.socket_path = text((place / "sock" / "s.sock").string()),
            .runtime_dir = text((place / "run").string())}}});
      started_in = place / "run";
      started = "quorvelfs-daemon.pid";
    } else {
      auto mount = fuse_mount_at(place / "mnt", kNobody, 20000);
      mount.backstore = types::HostFsBackstore{{text((place / "store").string()), false}};
      frame = request_frame(request::MountQuorvelFsFuse{mount});
      started_in = runtime_;
      started = "quorvelfs-fuse-host.pid";
    }
    const fs::path socket = daemon_->socket();
    qv_testkit::ForkedCall mounting(
        [&] { return drop_to_nobody() ? round_trip(socket, frame) : std::string("<not nobody>"); });
    // The host has started and waits at its gate: the places are checked.
    ASSERT_TRUE(appears_within_patience(started_in, started));
    EXPECT_EQ(as_nobody([&] { return outcome(row.swap.swap(place / row.swapped)); }), "ok");
    const int gate =
        row.host == Host::interpose ? interpose_gate_writer_.get() : fuse_gate_writer_.get();
    // One pass for each host the row starts.
    const std::string_view passes = row.restarted ? "gg" : "g";
    ASSERT_EQ(::write(gate, passes.data(), passes.size()), static_cast<ssize_t>(passes.size()));
    const std::string answer = mounting.result();
    const types::Response reply = reply_in(answer);

    if (row.host == Host::interpose) {
      EXPECT_TRUE(std::holds_alternative<types::response::InterposeStatus>(reply))
          << error_text_of(reply) << "\n"
          << daemon_->log();
      const std::string seen = qv_testkit::read_file(interpose_report_);
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
      EXPECT_NE(seen.find("lower-dir: host-starts peer-file\nbackstore-root:\n"), std::string::npos)
          << seen;
      EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
                reply_frame(types::success_reply()));
      fs::remove(interpose_report_);
    } else {
      EXPECT_EQ(fuse_status_or_error(answer), "mounted");
      if (row.restarted) {
        const auto restarted = fuse_status_once([](const types::QuorvelFsFuseStatusData& status) {
          return status.restart_count >= 1 && status.state == types::supervisor_state::kRunning;
        });
        EXPECT_EQ(restarted.restart_count, 1U) << daemon_->log();
        EXPECT_EQ(int{restarted.state}, int{types::supervisor_state::kRunning})
            << std::string(restarted.last_error.begin(), restarted.last_error.end());
        EXPECT_TRUE(is_mounted_on(place / "mnt-moved")) << "the directory first checked";
        EXPECT_FALSE(is_mounted_on(place / "mnt")) << "the peer's swapped-in directory";
      }
      const std::string seen = qv_testkit::read_file(runtime_ / "quorvelfs-fuse-host.log");
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
      EXPECT_NE(seen.find("store: peer-file"), std::string::npos) << seen;
      EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
                reply_frame(types::success_reply()));
    }
    // Nothing of the host's was left in root's directory either, not even
    // after the clean-up.
    EXPECT_EQ(names_in(roots_private), std::set<std::string>{"secret"});
  }
}

// A mount that waits its turn behind another works in the runtime directory
// checked when it was asked for: the peer moves that directory aside for a
// new one of its own while the first host waits at its gate, and the second
// session still puts its files in the one first checked.
TEST_F(PeerHeldPlacesTest, AMountWaitingItsTurnWorksInTheRuntimeDirectoryCheckedWhenItWasAsked) {
  start_daemon();
  const fs::path home = home_of_nobody(scratch_.path());
  ASSERT_EQ(
      as_nobody([&] {
        for (const char* dir : {"first", "first/repo", "first/run", "second", "second/repo"}) {
          if (::mkdir((home / dir).c_str(), 0755) != 0)
            return outcome(-1);
        }
        return outcome(0);
      }),
      "ok");
  const auto mount_frame = [&](const fs::path& place) {
    return request_frame(request::MountQuorvelFsInterposeWithHints{
        {{.repo_root = text((place / "repo").string()),
          .uid = kNobody,
          .gid = kNobody,
          // Longer than the test waits for the second runtime directory: a
          // first mount timing out would let the second take its turn.
          .mount_timeout_ms = 120000},
         {.socket_path = {}, .runtime_dir = text((place / "run").string())}}});
  };
  const fs::path socket = daemon_->socket();
  const auto mounting = [&](const fs::path& place) {
    return [&socket, frame = mount_frame(place)] {
      return drop_to_nobody() ? round_trip(socket, frame) : std::string("<not nobody>");
    };
  };
  qv_testkit::ForkedCall first(mounting(home / "first"));
  ASSERT_TRUE(appears_within_patience(home / "first/run", "quorvelfs-daemon.pid"));
  qv_testkit::ForkedCall second(mounting(home / "second"));
  // The daemon makes the second runtime directory once it has checked the
  // request, while the first mount still holds the manager.
  ASSERT_TRUE(appears_within_patience(home / "second", "run")) << daemon_->log();
  EXPECT_EQ(as_nobody([&] {
              return outcome(
                  ::rename((home / "second/run").c_str(), (home / "second/run-moved").c_str()) == 0
                      ? ::mkdir((home / "second/run").c_str(), 0755)
                      : -1);
            }),
            "ok");
  // One pass for each host.
  ASSERT_EQ(::write(interpose_gate_writer_.get(), "gg", 2), 2);
  for (qv_testkit::ForkedCall* call : {&first, &second}) {
    const types::Response reply = reply_in(call->result());
    EXPECT_TRUE(std::holds_alternative<types::response::InterposeStatus>(reply))
        << error_text_of(reply) << "\n"
        << daemon_->log();
  }
  const std::set<std::string> moved = names_in(home / "second/run-moved");
  EXPECT_TRUE(moved.contains("quorvelfs-daemon.pid")) << "the directory checked";
  EXPECT_TRUE(moved.contains("quorvelfs.sock"));
  EXPECT_EQ(names_in(home / "second/run"), std::set<std::string>{}) << "the peer's new directory";
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
