/*
 * Runs the FUSE manager against a real child process and a real mount, with waits cut to
 * milliseconds, and checks the mount, the process group and the runtime directory afterwards. A
 * request is first compared with the running mount, then its directories are held, and the held
 * places go to the manager, which starts the host and restarts it after a failure. The manager
 * works on the test's io_context, so it moves forward while a task is run there. Environment
 * variables choose the host program and its behaviour. The last fixture sends requests through the
 * daemon's handler to see them refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "qv_fs_snapshots_daemon/fuse_manager/fuse_mount_places.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_loop.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/teardown.hpp"
#include "qv_fs_snapshots_daemon/operations/fuse_requests.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv_fs_snapshots_daemon;
using fuse_manager::FuseTiming;
using fuse_manager::QuorvelFsFuseManager;
using qv_fs_snapshots_daemon::testing::text;
using types::QuorvelFsFuseStatusData;
namespace fs = std::filesystem;

using qv_testkit::read_file;

// Copies the bytes unchanged; nothing is replaced when they are not UTF-8.
std::string lossy(const types::ByteString& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(FuseHostArguments, FollowTheRequestsFlagsAndMaterializationAndNameTheHeldMountPoint) {
  const qv_testkit::TempDir scratch("qv-fuse-arguments");
  // The last argument leads through the daemon's open descriptor, so the host mounts on the
  // directory that was checked even if the requested name points elsewhere by then.
  const auto held = hold_directory(*qv_platform::posix_host_calls(), scratch.path(), O_RDONLY);
  ASSERT_TRUE(held);
  types::QuorvelFsFuseMountRequest request;
  request.mount_point = text("/mnt/qv");  // the requester's name: never handed on
  EXPECT_EQ(fuse_manager::fuse_host_arguments(request, "/run/fs-config.json", *held),
            (std::vector<std::string>{"--config", "/run/fs-config.json",
                                      "--overlay-materialization", "lazy", held->tool_path}));
  // The flags add their options in a fixed order between the configuration and the
  // materialization. A flag left false adds nothing, and the materialization is passed even when
  // it is the default, lazy.
  request.allow_other = request.allow_root = request.auto_unmount = request.writeback_cache = true;
  request.materialization_mode = types::EagerMaterialization{};
  EXPECT_EQ(fuse_manager::fuse_host_arguments(request, "/run/fs-config.json", *held),
            (std::vector<std::string>{"--config", "/run/fs-config.json", "--allow-other",
                                      "--allow-root", "--auto-unmount", "--writeback-cache",
                                      "--overlay-materialization", "eager", held->tool_path}));
}

// Timings small enough that a restart, a back-off or a stop takes
// milliseconds; the sequences are the daemon's.
constexpr FuseTiming kFastFuseTiming{
    .readiness_poll = 5ms,
    .termination = {.term_grace = 300ms, .kill_grace = 5s, .poll_interval = 5ms},
    .teardown_retry = 20ms,
    .backoff_initial = 20ms,
    .backoff_max = 80ms,
};

class FuseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_SKIP_UNLESS_FUSE(); }
  // googletest calls this after a failed assertion or a skip as well, while the members still
  // exist, so a host that a test left running is stopped before its directory and the environment
  // go away.
  void TearDown() override {
    if (manager_)
      (void)run(manager_->unmount());
  }

  // Drives io_ until the given task is done. Other coroutines spawned on io_ advance during that
  // time too, which is how a detached mount gets on while a test polls the status.
  template <class T>
  T run(asio::awaitable<T> task) {
    return qv_testkit::run_awaitable(io_, std::move(task));
  }

  // The mount point and its parent do not exist yet; they are made when the places are held. A
  // limit of 0 stands for the default of 15000 ms.
  types::QuorvelFsFuseMountRequest request(std::uint32_t timeout_ms = 10000) const {
    types::QuorvelFsFuseMountRequest made;
    made.mount_point = text(mount_point_.string());
    made.mount_timeout_ms = timeout_ms;
    return made;
  }

  // As the daemon's handler mounts: a repeated request is answered by the
  // running mount, a new one gets its places held first.
  asio::awaitable<std::expected<QuorvelFsFuseStatusData, fuse_manager::FuseError>> mount_task(
      types::QuorvelFsFuseMountRequest made) {
    // Asked first, so that a repeat of the running request is answered without holding its
    // directories again.
    if (auto answered = co_await manager_->answer_from_current(made))
      co_return *std::move(answered);
    // A failure here ends the task before the manager's mount is called.
    auto places = fuse_manager::hold_fuse_mount_places(made, *qv_platform::posix_host_calls());
    if (!places)
      co_return std::unexpected(places.error());
    // The request and the held places are handed over and must not be used here afterwards.
    co_return co_await manager_->mount(std::move(made), *std::move(places));
  }

  std::expected<QuorvelFsFuseStatusData, fuse_manager::FuseError> mount(
      const types::QuorvelFsFuseMountRequest& made) {
    return run(mount_task(made));
  }

  // Lets the daemon's runtime work until `condition` holds of the status.
  QuorvelFsFuseStatusData status_once(
      const std::function<bool(const QuorvelFsFuseStatusData&)>& condition) {
    // The manager and the condition are parameters, which live in the coroutine's frame; captures
    // would live in the lambda object and be gone if the coroutine outlasted it. After 20 seconds
    // the latest status is returned even if the condition does not hold, so a test has to check
    // the fields itself.
    return run([](QuorvelFsFuseManager& manager,
                  auto condition) -> asio::awaitable<QuorvelFsFuseStatusData> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      const auto give_up = std::chrono::steady_clock::now() + 20s;
      for (;;) {
        auto status = co_await manager.status();
        if (condition(status) || std::chrono::steady_clock::now() > give_up)
          co_return status;
        // The pause gives the thread back to io_, where the manager's own work runs; without it
        // the loop could hold up the very change it waits for.
        timer.expires_after(2ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    }(*manager_, condition));
  }

  // Compared with true, so that a lookup without a clear yes counts as not mounted.
  bool mounted() {
    return qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point_) == true;
  }

  asio::io_context io_;
  qv_testkit::TempDir scratch_{"qv-fuse-manager"};
  fs::path runtime_ = scratch_.path() / "runtime";
  fs::path mount_point_ = scratch_.path() / "parent" / "mnt";
  // Both variables are in place before manager_ is built. Being declared last, manager_ is also
  // destroyed before the variables and the directories.
  qv_testkit::ScopedEnv runtime_env_{"QUORVELFS_FUSE_RUNTIME_DIR", runtime_.string()};
  qv_testkit::ScopedEnv host_env_{"QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST};
  std::shared_ptr<QuorvelFsFuseManager> manager_ =
      QuorvelFsFuseManager::with_log_level("debug", kFastFuseTiming);
};

TEST_F(FuseManagerTest, MountsReportsAndUnmountsARealHost) {
  const auto mounted_status = mount(request(0));
  ASSERT_TRUE(mounted_status) << mounted_status.error().display();
  // State 2 is running and 4 is unmounted, as the texts in status.json confirm; 3 is used while
  // the manager is backing off.
  EXPECT_EQ(mounted_status->state, 2);
  EXPECT_GT(mounted_status->pid, 0U);
  EXPECT_TRUE(mounted());
  EXPECT_TRUE(fs::exists(mount_point_ / ".quorvelfs" / "control"));
  // The file holds the bare number, without a line end.
  EXPECT_EQ(read_file(runtime_ / "quorvelfs-fuse-host.pid"), std::to_string(mounted_status->pid));
  EXPECT_NE(read_file(runtime_ / "status.json").find("\"state\": \"running\""), std::string::npos);
  const std::string log = read_file(runtime_ / "quorvelfs-fuse-host.log");
  // The host is handed the directory the daemon checked and holds.
  EXPECT_NE(
      log.find("argv: --config " + (runtime_ / "fs-config.json").string() +
               " --overlay-materialization lazy /proc/" + std::to_string(::getpid()) + "/fd/"),
      std::string::npos)
      << log;
  // The level given to with_log_level reaches the host through its environment.
  EXPECT_NE(log.find("QUORVELFS_LOG=debug"), std::string::npos);

  const auto status = run(manager_->status());
  EXPECT_EQ(status, *mounted_status);

  ASSERT_TRUE(run(manager_->unmount()));
  EXPECT_FALSE(mounted());
  EXPECT_FALSE(fs::exists(runtime_ / "quorvelfs-fuse-host.pid"));
  EXPECT_FALSE(fs::exists(runtime_ / "mountpoint"));
  EXPECT_NE(read_file(runtime_ / "status.json").find("\"state\": \"unmounted\""),
            std::string::npos);
  // Signal 0 delivers nothing and just tests for existence. The negative number addresses the
  // process group whose id is the host's pid, so the check covers child processes in that group as
  // well as the host.
  EXPECT_EQ(::kill(-static_cast<pid_t>(mounted_status->pid), 0), -1);
  EXPECT_EQ(run(manager_->status()).state, 4);
}

TEST_F(FuseManagerTest, ARepeatedRequestReusesTheMountAndAnotherConflicts) {
  const auto first = mount(request(0));
  ASSERT_TRUE(first) << first.error().display();
  // The first request left the limit at 0 and this one says 15000. They are equal once the default
  // is filled in, so the mount is reused and the pid stays the same.
  const auto again = mount(request(15000));  // the default, spelled out
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid, first->pid);

  // One differing option is enough for a conflict, even at the same mount point, and the running
  // mount is left as it was.
  auto writeback = request(15000);
  writeback.writeback_cache = true;
  const auto conflict = mount(writeback);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().display(),
            "QuorvelFS FUSE host already mounted elsewhere (" + mount_point_.string() + ")");
  EXPECT_EQ(run(manager_->status()).pid, first->pid);
}

TEST_F(FuseManagerTest, AMissingHostBinaryBacksOffUntilTheLimitAndEmptiesTheSlot) {
  // Set after manager_ was built and still effective, so the program path is read later than
  // construction.
  qv_testkit::ScopedEnv missing("QUORVELFS_FUSE_HOST_BIN", (scratch_.path() / "absent").string());
  // The waits between tries are capped at 80 ms, so several tries fit into the 300 ms. The caller
  // is told of the limit and not of the spawn error behind it.
  const auto failed = mount(request(300));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "mount did not become ready within 300ms");
  const std::string status_file = read_file(runtime_ / "status.json");
  EXPECT_NE(status_file.find("\"state\": \"unmounted\""), std::string::npos);
  const auto status = run(manager_->status());
  EXPECT_EQ(status.state, 4);
  EXPECT_TRUE(status.mount_point.empty()) << "the slot was emptied";
}

TEST_F(FuseManagerTest, AMissingHostShowsTheSpawnErrorWhileBackingOff) {
  qv_testkit::ScopedEnv missing("QUORVELFS_FUSE_HOST_BIN", (scratch_.path() / "absent").string());
  // Started detached, because the state of interest lasts just as long as the mount call is
  // pending. The polling below drives this task too.
  asio::co_spawn(
      io_, [this]() -> asio::awaitable<void> { (void)co_await mount_task(request(5000)); },
      asio::detached);
  // A count of 2 shows that a failed spawn is tried again, and the last error stays readable
  // during the wait.
  const auto status = status_once([](const auto& s) { return s.restart_count >= 2; });
  EXPECT_EQ(status.state, 3);
  EXPECT_EQ(lossy(status.last_error),
            "failed to spawn quorvelfs-fuse-host: No such file or directory (os error 2)");
}

TEST_F(FuseManagerTest, AReadyHostThatExitsIsRestarted) {
  qv_testkit::ScopedEnv mode("QV_TEST_FUSE_HOST_MODE", "exit-once");
  qv_testkit::ScopedEnv marker("QV_TEST_FUSE_HOST_MARKER", (scratch_.path() / "marker").string());
  const auto first = mount(request());
  ASSERT_TRUE(first) << first.error().display();
  // State 2 alone already holds for the first host before it exits, so the restart count is part
  // of the condition. The fields are checked again below because the polling can also end at its
  // time limit.
  const auto restarted =
      status_once([](const auto& s) { return s.state == 2 && s.restart_count == 1; });
  EXPECT_EQ(restarted.state, 2);
  EXPECT_EQ(restarted.restart_count, 1U);
  EXPECT_NE(restarted.pid, first->pid);
  EXPECT_TRUE(mounted());
  const std::string log = read_file(runtime_ / "quorvelfs-fuse-host.log");
  std::size_t starts = 0;
  // Each start writes one argv line, and searching on from at + 1 steps past the match just found.
  for (auto at = log.find("argv:"); at != std::string::npos; at = log.find("argv:", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2U) << "both starts append to one log";
}

TEST_F(FuseManagerTest, UnmountDuringTheReadinessWaitEndsTheMount) {
  qv_testkit::ScopedEnv mode("QV_TEST_FUSE_HOST_MODE", "never-ready");
  // Filled by the spawned coroutine through a reference, so that coroutine has to finish before
  // this function returns; the last run of io_ sees to it.
  std::optional<std::expected<QuorvelFsFuseStatusData, fuse_manager::FuseError>> mounted_result;
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { mounted_result = co_await mount_task(request(1500)); },
      asio::detached);
  // A mount point in the status shows that the request has taken the slot. An unmount sent earlier
  // could find nothing to end.
  status_once([](const auto& s) { return !s.mount_point.empty(); });
  ASSERT_TRUE(run(manager_->unmount()));
  EXPECT_EQ(run(manager_->status()).state, 4);
  // Once an io_context has stopped, run() returns at once until restart() is called. The run that
  // follows lasts until no work is left, and the pending mount is part of that work.
  io_.restart();
  io_.run();
  ASSERT_TRUE(mounted_result);
  ASSERT_FALSE(*mounted_result);
  // The caller is told of the timeout, not of a cancellation, although the unmount ended its host;
  // 1500 ms is printed as 1.5s.
  EXPECT_EQ(mounted_result->error().display(), "mount did not become ready within 1.5s");
  EXPECT_NE(read_file(runtime_ / "status.json").find("\"state\": \"unmounted\""),
            std::string::npos);
}

TEST_F(FuseManagerTest, AHostIgnoringSigtermIsKilledAndItsDeadMountUnmounted) {
  // SIGTERM gets the 300 ms of kFastFuseTiming before SIGKILL follows. A host killed that way
  // cannot take its own mount down, so the manager has to do it.
  qv_testkit::ScopedEnv mode("QV_TEST_FUSE_HOST_MODE", "ignore-term");
  const auto first = mount(request());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(run(manager_->unmount()));
  EXPECT_FALSE(mounted());
  EXPECT_EQ(::kill(-static_cast<pid_t>(first->pid), 0), -1);
}

TEST_F(FuseManagerTest, AChildLeftInTheHostsGroupIsStoppedWithIt) {
  qv_testkit::ScopedEnv mode("QV_TEST_FUSE_HOST_MODE", "leave-child");
  const auto first = mount(request());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(run(manager_->unmount()));
  EXPECT_EQ(::kill(-static_cast<pid_t>(first->pid), 0), -1);
  // ESRCH says that no process is left in the group. EPERM would also come with -1, but with
  // members still alive.
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(mounted());
}

TEST_F(FuseManagerTest, AMountPointRemovedAfterItWasHeldIsNeitherMadeAgainNorMountedOn) {
  const auto made = request(5000);
  // Takes the two halves of mount_task one by one to get between them.
  auto places = fuse_manager::hold_fuse_mount_places(made, *qv_platform::posix_host_calls());
  ASSERT_TRUE(places) << places.error().display();
  // The removal succeeds, which shows that holding the places created the directory. The
  // descriptor outlives it, but the directory no longer has a name to mount on.
  ASSERT_TRUE(fs::remove(mount_point_));
  const auto failed = run(manager_->mount(made, *std::move(places)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "failed to prepare runtime: failed to prepare FUSE mount point: " +
                mount_point_.string() + " was removed");
  EXPECT_FALSE(fs::exists(mount_point_));
}

TEST_F(FuseManagerTest, StatusWithNothingMountedNamesTheRuntimeDirectory) {
  // With nothing mounted the status is built from the runtime directory alone, and an unmount
  // counts as a success.
  EXPECT_EQ(run(manager_->status()), types::unmounted_fuse_status(runtime_));
  EXPECT_TRUE(run(manager_->unmount()));
}

// Refusals, answered before anything is created, handed over or written;
// no host is ever started, so FUSE is not needed.
class FuseRefusalTest : public FuseManagerTest {
 protected:
  void SetUp() override {
    // Takes the place of the FUSE check in the base fixture. Root is needed because the parent
    // made in the last case must belong to uid 0.
    QV_SKIP_UNLESS_ROOT();
    // Root's, but open to the peer's lookup: the refusal is for the parent
    // it owns, not for a way the peer could not take.
    fs::permissions(scratch_.path(), fs::perms(0755));
  }
};

TEST_F(FuseRefusalTest, RefusesAnotherPeersIdentityAndForeignDirectories) {
  // Sends the request through the daemon's handler under a chosen peer identity. The group lookup
  // returns an empty list, so the peer has its own gid and no others. A reply that is not an error
  // becomes a text that matches none of the expected refusals.
  const auto answer = [&](types::QuorvelFsFuseMountRequest made, server::PeerCredentials peer) {
    const auto reply = run(operations::handle_mount_quorvelfs_fuse(
        *manager_, qv_platform::posix_host_calls(), server::PathLookupLanes::create(),
        std::move(made), "corr-1", peer, [](uid_t) { return std::vector<gid_t>{}; }));
    const auto* error = std::get_if<types::response::ErrorText>(&reply);
    return error != nullptr ? lossy(error->value) : std::string("(not an error)");
  };
  auto other_uid = request();
  other_uid.uid = 502;
  other_uid.gid = 20;
  EXPECT_EQ(answer(other_uid, {501, 20}),
            "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for uid 502");
  // The uid matches the peer, so the decision falls on the gid: 0 is neither the peer's 20 nor in
  // its empty group list.
  auto foreign_gid = request();
  foreign_gid.uid = 501;
  foreign_gid.gid = 0;
  EXPECT_EQ(answer(foreign_gid, {501, 20}),
            "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for gid 0");
  // The peer may act for itself, but not where root owns the parent.
  auto own = request();
  own.uid = 501;
  own.gid = 20;
  // Made by the test as root, so the parent belongs to uid 0. The peer's identity is in order this
  // time, and the owner of the parent alone causes the refusal.
  fs::create_directories(mount_point_.parent_path());
  EXPECT_EQ(answer(own, {501, 20}),
            "failed to prepare runtime: refusing to create " + mount_point_.string() +
                " for uid 501: " + mount_point_.parent_path().string() + " is owned by uid 0");
  EXPECT_FALSE(fs::exists(mount_point_));
  EXPECT_FALSE(fs::exists(runtime_)) << "nothing was prepared for a refused mount";
}

}  // namespace
