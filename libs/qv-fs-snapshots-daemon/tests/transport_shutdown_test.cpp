/*
 * Checks what a shutdown of both QuorvelFS transports returns when nothing was mounted and when
 * neither host stops in time. The second test mounts one FUSE and one interpose host through a
 * single DaemonState, makes the first shutdown fail, then repeats it on the same io_context until
 * it succeeds and both process groups are gone. The environment overrides come before the state
 * and the mounts, and stay in force until the test ends.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/quorvelfs_interpose_manager.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv_fs_snapshots_daemon;
using qv_fs_snapshots_daemon::testing::text;
using server::DaemonState;
namespace fs = std::filesystem;

// Signal 0 delivers nothing and only asks whether a target exists. The negated pid addresses the
// whole process group, so a member that outlives the group's leader still counts as present. Only
// ESRCH means gone; EPERM would mean that a process is there but may not be signalled.
bool group_gone(std::uint64_t pid) {
  return ::kill(-static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Having nothing to stop is a success, not an error; the retry loop of the next test relies on
// that once both hosts have ended.
TEST(TransportShutdown, WithNothingSupervisedSucceeds) {
  asio::io_context io;
  const auto state = DaemonState::new_with_options({});
  EXPECT_TRUE(qv_testkit::run_awaitable(io, state->shutdown_quorvelfs_transports()));
}

// Both hosts ignore SIGTERM for longer than the managers wait for their
// supervisors, so both unmounts give up while the stops go on.
TEST(TransportShutdown, BothFailuresAreReportedFuseFirst) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_FUSE();
  qv_testkit::TempDir scratch("qv-transport-shutdown");
  const fs::path repo = scratch.path() / "repo";
  fs::create_directories(repo);
  std::ofstream(repo / "host-mode") << "ignore-term";
  qv_testkit::ScopedEnv fuse_runtime("QUORVELFS_FUSE_RUNTIME_DIR",
                                     (scratch.path() / "fuse-run").string());
  qv_testkit::ScopedEnv fuse_host("QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST);
  qv_testkit::ScopedEnv fuse_mode("QV_TEST_FUSE_HOST_MODE", "ignore-term");
  qv_testkit::ScopedEnv interpose_runtime("QUORVELFS_INTERPOSE_RUNTIME_DIR",
                                          (scratch.path() / "interpose-run").string());
  qv_testkit::ScopedEnv interpose_host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);

  asio::io_context io;  // outlives the managers, whose timers it serves
  // The timings force the failure: a host that ignores SIGTERM lives through the 500ms term_grace,
  // while supervisor_wait below gives up after 1ms. The kill_grace adds at most 5s, so a stop fits
  // well into the 20s allowed for the retries.
  const supervisor_process::TerminationBudget slow_stop{
      .term_grace = 500ms, .kill_grace = 5s, .poll_interval = 5ms};
  const auto state = DaemonState::new_with_options({
      .fuse_timing = {.readiness_poll = 5ms, .termination = slow_stop, .supervisor_wait = 1ms},
      .interpose_timing = {.readiness_poll = 5ms, .termination = slow_stop, .supervisor_wait = 1ms},
  });
  types::QuorvelFsFuseMountRequest fuse_request;
  fuse_request.mount_point = text((scratch.path() / "mnt").string());
  fuse_request.mount_timeout_ms = 10000;
  auto fuse_places =
      fuse_manager::hold_fuse_mount_places(fuse_request, *qv_platform::posix_host_calls());
  ASSERT_TRUE(fuse_places) << fuse_places.error().display();
  const auto fuse = qv_testkit::run_awaitable(
      io, state->fuse_manager().mount(fuse_request, *std::move(fuse_places)));
  ASSERT_TRUE(fuse) << fuse.error().display();
  auto repository = interpose_manager::platform::hold_repository(text(repo.string()),
                                                                 *qv_platform::posix_host_calls());
  ASSERT_TRUE(repository) << repository.error().display();
  auto places = interpose_manager::platform::hold_runtime_places(
      interpose_manager::platform::choose_runtime_locations({}), {},
      *qv_platform::posix_host_calls());
  ASSERT_TRUE(places) << places.error().display();
  const auto interpose = qv_testkit::run_awaitable(
      io, state->interpose_manager().mount({.repository = *std::move(repository),
                                            .runtime = *std::move(places),
                                            .hints = {},
                                            .owner = {},
                                            .mount_timeout_ms = 10000},
                                           {.log_level = "info"}));
  ASSERT_TRUE(interpose) << interpose.error().display();

  const auto stopped = qv_testkit::run_awaitable(io, state->shutdown_quorvelfs_transports());
  ASSERT_FALSE(stopped);
  // Matching one part at the start and the other by its leading "; " pins the order, FUSE before
  // interpose, and leaves the reason after each prefix free.
  const std::string fuse_part = "failed to unmount QuorvelFS FUSE: ";
  const std::string interpose_part = "; failed to unmount QuorvelFS interpose: ";
  EXPECT_TRUE(stopped.error().text().starts_with(fuse_part)) << stopped.error();
  const auto second = stopped.error().text().find(interpose_part);
  ASSERT_NE(second, std::string::npos) << stopped.error();
  // The 1ms is the supervisor_wait set above, which ties the failure to the short wait and not to
  // some other error.
  EXPECT_NE(stopped.error().text().find("did not finish cleanup within 1ms"), std::string::npos)
      << stopped.error();

  // The stops go on behind the failed waits; once they have finished a
  // later shutdown finds nothing left to fail, and both hosts are gone.
  std::string last_error;
  EXPECT_TRUE(qv_testkit::eventually(
      [&] {
        // An io_context that has run out of work stays stopped, and run_for would then return at
        // once; restart() clears that. The 10ms slice lets the stops still under way advance
        // before the next attempt.
        io.restart();
        io.run_for(10ms);
        const auto again = qv_testkit::run_awaitable(io, state->shutdown_quorvelfs_transports());
        last_error = again ? "" : again.error().text();
        return again.has_value();
      },
      20s))
      << last_error;
  // The pids come from the mount replies and are used as group ids here.
  EXPECT_TRUE(group_gone(fuse->pid));
  EXPECT_TRUE(group_gone(interpose->pid));
}

}  // namespace
