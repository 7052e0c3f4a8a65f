/*
 * Runs the daemon's socket mode inside the test process and checks how it starts, serves and ends.
 * In most of these tests the mode runs on the test thread through `io_`, while a client thread
 * waits for a captured log event, uses the socket and then sends the process a real signal that
 * ends the run. The assertions follow once the run has returned and the client thread is joined,
 * so replies, events and files are settled by then. Failures come from host-call twins and
 * replaced options. The last test drives the server directly, with no signal handling.
 */
#include "qv_fs_snapshots_daemon/socket_mode.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_zfs.hpp"
#include "mode_support.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_platform/file_system_flush.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"
#include "zfs_request_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::testing;
using qv_platform::HostCall;

// Logged when the first wait ends with handlers still running. Tests look for its absence as well
// as its presence, to tell a drain that was clean from one that was held up.
constexpr std::string_view kStillBusy =
    "Client handlers are still processing requests; waiting for active sessions before aborting "
    "them";
constexpr std::string_view kAborting =
    "Client handlers did not drain before timeout; aborting them";

// Waits that a held-up client runs out of at once, and a generous bound on
// the wait after the abort, which ends early when the aborted task does.
server::ServerTiming impatient() {
  return {.first_drain = std::chrono::milliseconds(1),
          .second_drain = std::chrono::milliseconds(1),
          .abort_drain = std::chrono::seconds(60)};
}

// Sends `signal` when the client's work is over, however it ended, so a
// failed expectation on the client's thread cannot leave the mode running.
struct StopWhenDone {
  // The fixture installs `signals_` before a client thread starts; without that, the default
  // action of SIGTERM would end the test process itself.
  int signal = SIGTERM;
  ~StopWhenDone() { ::kill(::getpid(), signal); }
};

// The members build on one another in the order they are declared: the subscriber before its
// installation, `io_` before the signals that use its executor, the directory before the path in
// it. Reordering them would use one before it exists.
class SocketModeTest : public ::testing::Test {
 protected:
  // Blocks the calling thread until the mode ends, so whatever has to happen meanwhile must run on
  // a second thread. `state_` is read at the call, which lets a test replace it beforehand.
  ModeResult run(server::DaemonServerOptions options = {}) {
    return qv_testkit::run_awaitable(
        io_, run_socket_mode(socket_, state_, signals_, std::move(options)));
  }

  // On the client's thread: true once the server accepts connections.
  [[nodiscard]] bool listening() const {
    // Connecting, signalling or removing the socket before this event would race the server's
    // setup.
    return logged_eventually(capture_, "Daemon listening on socket");
  }

  // Success gets a text of its own, so one string comparison covers both outcomes and a mismatch
  // prints the real error.
  static std::string error_text(const ModeResult& result) {
    return result ? std::string("<success>") : result.error().text();
  }

  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber installed_{capture_};
  asio::io_context io_;
  // `value()` throws when the handlers cannot be installed, so no test goes on to signal a process
  // that has none.
  ShutdownSignals signals_ = ShutdownSignals::install(io_.get_executor()).value();
  qv_testkit::TempDir dir_;
  fs::path socket_ = dir_.path() / "daemon.sock";
  // The allowlist lets the request for `pool/ws` through, so that it gets as far as the ZFS lock.
  std::shared_ptr<server::DaemonState> state_ =
      server::DaemonState::new_with_options({.allowlists = {.zfs_datasets = {"pool"}}});
};

class StopSignal : public SocketModeTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, SighupsChangeNothingAndAStopSignalRemovesTheSocketAtOnce) {
  const int stop = GetParam();
  const std::string name = stop == SIGINT ? "SIGINT" : "SIGTERM";
  std::string reply;
  std::jthread client([&] {
    // Declared first and so destroyed last: the signal goes out after the reply is stored, or as
    // soon as a failed assertion returns early.
    const StopWhenDone stopper{stop};
    ASSERT_TRUE(listening());
    // One at a time: the kernel merges a signal sent while the same one is
    // still pending.
    for (std::size_t sent = 1; sent <= 3; ++sent) {
      // The wait below asks for `sent` events, so the second round is not satisfied by the event
      // of the first.
      send_to_self(SIGHUP);
      ASSERT_TRUE(logged_eventually(
          capture_, "Received SIGHUP, ignoring (daemon is a background service)", sent));
    }
    // A proper reply after three SIGHUPs shows that the server is still serving and not merely
    // alive.
    reply = BlockingClient(socket_).exchange(types::request::Ping{});
  });

  const ModeResult result = run();
  // The client thread writes `reply`; joining it first is what makes reading it here free of a
  // race.
  client.join();

  EXPECT_TRUE(result.has_value()) << error_text(result);
  EXPECT_EQ(reply, reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(socket_));
  const auto received = find_event(capture_, "Received " + name + ", shutting down");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->field("signal"), name);
  EXPECT_EQ(received->field("pid"), std::to_string(::getpid()));
  const auto graceful = find_event(capture_, "Graceful shutdown completed");
  ASSERT_TRUE(graceful.has_value());
  EXPECT_EQ(graceful->field("signal"), name);
  EXPECT_EQ(count_events(capture_, "Socket file removed successfully"), 1U);
  // The client had its reply and no sandbox session was registered, so the shutdown had nothing to
  // wait for and neither wait may be logged.
  EXPECT_EQ(count_events(capture_, kStillBusy), 0U);
  EXPECT_EQ(count_events(capture_, "Waiting for active sandbox sessions to complete"), 0U);
  EXPECT_TRUE(state_->is_shutting_down());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST_F(SocketModeTest, AnIdleClientIsLetGoWithoutAReplyOrAnError) {
  // Differs from the expected empty reply, so a client that never got as far as reading cannot
  // pass for one that was let go.
  std::string reply = "<none>";
  std::jthread client([&] {
    ASSERT_TRUE(listening());
    const BlockingClient idle(socket_);
    {
      // The inner scope sends the signal while `idle` is still connected. The read after it then
      // returns only when the server closes the connection.
      const StopWhenDone stopper{SIGTERM};
      ASSERT_TRUE(logged_eventually(capture_, "Accepted new client connection, spawning handler"));
    }
    reply = idle.read_to_end();
  });

  const ModeResult result = run();
  client.join();

  EXPECT_TRUE(result.has_value()) << error_text(result);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(count_events(capture_, "Cancelled idle client while awaiting request data"), 1U);
  EXPECT_EQ(count_events(capture_, "Error handling client"), 0U);
  // An idle connection is cancelled straight away and must not count as a handler still processing
  // a request.
  EXPECT_EQ(count_events(capture_, kStillBusy), 0U);
}

// With `impatient()`, the first wait of 1 ms runs out and logs one remaining handler, then the
// second does the same and leads to the abort. The abort ends the wait for the lock, so the 60 s
// bound is not used up.
TEST_F(SocketModeTest, AClientWaitingForTheZfsLockIsAbortedAfterBothWaits) {
  // The request waits for the lock this test holds, a wait an abort ends.
  std::optional<server::ZfsOperationLock::Hold> held =
      qv_testkit::run_awaitable(io_, state_->zfs_operation_lock().acquire());
  std::string reply = "<none>";
  std::jthread client([&] {
    ASSERT_TRUE(listening());
    const BlockingClient busy(socket_);
    busy.send(request_frame(
        types::request::ConfirmZfsAbsentExact{{text("pool/ws"), types::ZfsExactResourcePolicy{}}}));
    {
      const StopWhenDone stopper{SIGTERM};
      // The signal has to wait for this event: a handler still awaiting its request would be
      // cancelled as idle, and neither wait would run out.
      ASSERT_TRUE(logged_eventually(capture_, "Processing request"));
    }
    reply = busy.read_to_end();
  });

  const ModeResult result = run({.timing = impatient()});
  client.join();
  // Released only after the run, so the handler cannot have ended by getting the lock; the abort
  // must have ended it.
  held.reset();

  EXPECT_TRUE(result.has_value()) << error_text(result);
  EXPECT_EQ(reply, "");
  ASSERT_TRUE(find_event(capture_, std::string(kStillBusy)).has_value());
  EXPECT_EQ(find_event(capture_, std::string(kStillBusy))->field("remaining"), "1");
  ASSERT_TRUE(find_event(capture_, std::string(kAborting)).has_value());
  EXPECT_EQ(find_event(capture_, std::string(kAborting))->field("remaining"), "1");
  // A handler ended by the abort is an expected outcome and is reported neither as a failed task
  // nor as a client error.
  EXPECT_EQ(count_events(capture_, "Client handler task failed"), 0U);
  EXPECT_EQ(count_events(capture_, "Error handling client"), 0U);
}

TEST_F(SocketModeTest, TheSocketRemovedBySomeoneElseIsNoFailure) {
  std::jthread client([&] {
    // Its destructor runs after the removal below, so the shutdown finds the path already empty.
    const StopWhenDone stopper{SIGINT};
    ASSERT_TRUE(listening());
    fs::remove(socket_);
  });

  const ModeResult result = run();
  client.join();

  EXPECT_TRUE(result.has_value()) << error_text(result);
  EXPECT_EQ(count_events(capture_, "Socket file not found during shutdown"), 1U);
}

// Stopping the sessions, stopping the transports and removing the socket all fail here. Each later
// step must still run after an earlier failure, and the errors are joined with "; " in that order.
TEST_F(SocketModeTest, CleanupFailuresAreJoinedInTheOrderOfTheSteps) {
  auto kill_host = std::make_shared<qv_testkit::HostCallsTwin>();
  kill_host->fail_next(HostCall::Kill, EPERM);
  auto sessions = server::ActiveSessions::create({.host = kill_host});
  sessions->register_session(999999);
  auto socket_host = std::make_shared<qv_testkit::HostCallsTwin>();
  // Naming the file ties the failure to the removal of the socket.
  socket_host->fail_next(HostCall::Unlinkat, EACCES, "daemon.sock");
  std::jthread client([&] {
    const StopWhenDone stopper{SIGTERM};
    ASSERT_TRUE(listening());
  });

  server::ServerTiming timing;
  // With no grace the shutdown goes on to the kill at once, where the EPERM set above is waiting.
  timing.session_grace = std::chrono::seconds(0);
  const ModeResult result = run({
      .timing = timing,
      .host = socket_host,
      .active_sessions = sessions,
      .stop_transports =
          [](server::DaemonState&) -> asio::awaitable<std::expected<void, qv_base::ErrorChain>> {
        co_return std::unexpected(
            qv_base::ErrorChain("failed to unmount QuorvelFS interpose: busy"));
      },
  });
  client.join();

  EXPECT_EQ(error_text(result),
            "failed to stop active sandbox sessions: failed to kill sandbox session 999999: "
            "Operation not permitted (os error 1); failed to unmount QuorvelFS interpose: busy; "
            "failed to remove daemon socket " +
                socket_.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(count_events(capture_, "Graceful shutdown completed"), 0U);
  // The unlink was made to fail, so the file must still be there; its presence matches the last
  // part of the error.
  EXPECT_TRUE(fs::exists(socket_));
}

// A directory at the socket's path makes the setup fail with EADDRINUSE. The run then returns by
// itself, so this test needs neither a client thread nor a signal. The directory is not the
// daemon's and must survive.
TEST_F(SocketModeTest, AServerThatCannotBeSetUpEndsTheModeWithoutAShutdown) {
  fs::create_directory(socket_);

  EXPECT_EQ(error_text(run()), "Address already in use (os error 98)");
  EXPECT_EQ(count_events(capture_, "Shutting down daemon"), 0U);
  EXPECT_TRUE(fs::is_directory(socket_));
}

// A snapshot request held inside its flush of the source, a blocking call
// that no abort can reach.
class SocketModeFlushTest : public SocketModeTest {
 protected:
  // A skip in SetUp keeps the test body from running at all.
  void SetUp() override { QV_SKIP_UNLESS_ROOT(); }

  std::shared_ptr<qv_testkit::HostCallsTwin> flush_host_ =
      std::make_shared<qv_testkit::HostCallsTwin>();
  qv_testkit::ManualClock clock_;
  qv_testkit::FakeBin bin_;
  FakeZfs zfs_{bin_};
  // Puts the directory of fake tools on PATH, so it has to come after `bin_`.
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
};

TEST_F(SocketModeFlushTest, AClientBeyondTheAbortIsCountedAsRemaining) {
  zfs_.add_dataset("pool/ws", {.mountpoint = dir_.path() / "ws", .mounted = true});
  fs::create_directory(dir_.path() / "ws");
  // Replaces the fixture's state before `run()` reads it, so that the flush goes through
  // `flush_host_`, where it can be held.
  state_ = server::DaemonState::new_with_options(
      {.allowlists = {.zfs_datasets = {"pool"}},
       .file_system_flush = std::make_shared<qv_platform::LinuxFileSystemFlush>(flush_host_),
       .clock = &clock_});
  // Must be in place before the client sends its request, or the flush could pass before anything
  // holds it.
  auto flushing = flush_host_->hold_next(HostCall::Syncfs);
  std::jthread client([&] {
    ASSERT_TRUE(listening());
    const BlockingClient busy(socket_);
    busy.send(request_frame(
        types::request::SnapshotZfsOwned{{text("pool/ws"), text("pool/ws@s1"), owned_identity()}}));
    // Declared after `busy` and so destroyed before it: the signal goes out while the connection
    // is open and the flush is held.
    const StopWhenDone stopper{SIGTERM};
    ASSERT_TRUE(flushing.wait_until_reached());
  });

  server::ServerTiming timing = impatient();
  // This wait has to run out, because the held call does not end on an abort. The 60 s of
  // `impatient()` would only make the test slow.
  timing.abort_drain = std::chrono::milliseconds(1);
  const ModeResult result = run({.timing = timing});
  client.join();
  // Let the flush end, and with it the task, before the runtime goes.
  flushing.release();
  // A stopped context returns from `run()` at once, so it needs the restart before it can work off
  // the released task.
  io_.restart();
  io_.run();

  EXPECT_EQ(error_text(result), "1 client handler task(s) remained after abort timeout");
  EXPECT_EQ(count_events(capture_, std::string(kAborting)), 1U);
  // The remaining handler makes the result an error but does not keep the shutdown from removing
  // the socket.
  EXPECT_FALSE(fs::exists(socket_));
  // Once the flush is released, the aborted request must not go on to take its snapshot.
  EXPECT_EQ(zfs_.count("snapshot"), 0U);
}

TEST(SocketModeAcceptErrors, EachFailedAcceptPausesAndTheLoopServesOnceAcceptsSucceed) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  qv_testkit::TempDir dir;
  const fs::path socket_path = dir.path() / "daemon.sock";
  // As when the daemon has no descriptor left: the connection stays queued
  // and each turn of the loop fails to take it, until one succeeds.
  const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  // Three failed accepts and the one that takes the connection make the four Accept4 calls counted
  // at the end.
  for (int failure = 0; failure < 3; ++failure)
    host->fail_next(HostCall::Accept4, EMFILE);
  std::vector<std::chrono::nanoseconds> pauses;
  server::DaemonServerOptions options{.host = host};
  // Records the pause and returns at once, so the test sees three pauses of 100 ms without
  // spending 300 ms on them.
  options.timing.pause = [&](std::chrono::nanoseconds duration) -> asio::awaitable<void> {
    pauses.push_back(duration);
    co_return;
  };
  asio::io_context io;
  auto server = server::DaemonServer::create(io.get_executor(), socket_path,
                                             server::DaemonState::new_with_options({}), options);
  ASSERT_TRUE(server.has_value()) << server.error().text();
  asio::co_spawn(io, server->run(), asio::detached);

  std::string reply;
  std::jthread client([&] {
    reply = BlockingClient(socket_path).exchange(types::request::Ping{});
    // No shutdown is requested in this test, so the accept loop would go on; stopping the context
    // is what lets `io.run()` return.
    io.stop();
  });
  io.run();
  client.join();

  EXPECT_EQ(reply, reply_frame(types::success_reply()));
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(100)));
  EXPECT_EQ(host->count(HostCall::Accept4), 4U);
  EXPECT_EQ(count_events(capture, "Error accepting connection"), 3U);
  const auto failed = find_event(capture, "Error accepting connection");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->field("error"), "Too many open files (os error 24)");
  EXPECT_EQ(failed->field("connection_count"), "1");
}

}  // namespace
