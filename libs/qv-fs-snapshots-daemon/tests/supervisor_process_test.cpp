/*
 * Checks how a host process and its whole process group are stopped, and how the end of a
 * supervisor task is awaited. The termination tests start real shell scripts as group leaders,
 * hand child and guard to `terminate_and_reap`, and then look at the signal that ended the child
 * and at whether the guard is still armed. The guard tests release a guard by moving it into a
 * scope that ends at once, or try to arm one with a bad PID. The supervisor tests need no process:
 * their tasks are coroutines on a local `io_context`.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <csignal>
#include <stdexcept>
#include <string>

#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/owned_supervisor.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/terminate.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_trace/capture.hpp"

namespace {

using namespace std::chrono_literals;
using qv_fs_snapshots_daemon::supervisor_process::OwnedSupervisor;
using qv_fs_snapshots_daemon::supervisor_process::process_group_has_members;
using qv_fs_snapshots_daemon::supervisor_process::ProcessGroupGuard;
using qv_fs_snapshots_daemon::supervisor_process::terminate_and_reap;
using qv_fs_snapshots_daemon::supervisor_process::TerminationBudget;
using qv_platform::HostCall;
using qv_proc_contain::Child;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;

// A shell script started as the leader of its own group; the test waits
// until the script has printed "ready", so its traps are in place.
struct Host {
  Child child;
  // Declared after `child` and so destroyed first: an armed guard kills the group while the
  // child's handle still exists.
  ProcessGroupGuard guard;
};

// `process_group(0)` makes the child's PID the ID of a new group, which its own children join.
// `host` carries the guard's system calls, so passing a twin lets a test count them.
Host start_host(const std::string& script, std::shared_ptr<qv_platform::HostCalls> host) {
  auto child =
      Command("sh").arg("-c").arg(script).process_group(0).set_stdout(Stdio::Piped).spawn();
  if (!child)
    throw std::runtime_error("cannot start sh: " + child.error().message());
  std::string seen;
  char byte = 0;
  // Stops at the end of the output as well, so a script that dies before printing "ready" does not
  // leave the test blocked.
  while (seen.find("ready\n") == std::string::npos &&
         ::read(child->stdout_pipe().get(), &byte, 1) == 1) {
    seen.push_back(byte);
  }
  auto guard = ProcessGroupGuard::arm(child->pid(), std::move(host));
  if (!guard)
    throw std::runtime_error(guard.error().to_string());
  return Host{*std::move(child), *std::move(guard)};
}

// Gives 0 for a child that is not yet reaped or that exited by itself. No signal has that number,
// so comparisons with SIGTERM or SIGKILL then fail.
int terminating_signal(const Child& child) {
  return child.status() && WIFSIGNALED(*child.status()) ? WTERMSIG(*child.status()) : 0;
}

// The 200 ms after SIGTERM leave room for about forty checks 5 ms apart. The 5 s after SIGKILL are
// an upper bound that a killed group does not normally use up.
constexpr TerminationBudget kShortBudget{
    .term_grace = 200ms, .kill_grace = 5s, .poll_interval = 5ms};

TEST(TerminateAndReap, AHostAlreadyGoneIsConfirmedWithoutASignal) {
  asio::io_context io;
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  Host host = start_host("echo ready", twin);
  // Reaps the child, so its group is empty before the termination starts.
  ASSERT_TRUE(host.child.wait());

  const auto stopped =
      qv_testkit::run_awaitable(io, terminate_and_reap(host.child, host.guard, kShortBudget));
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_FALSE(host.guard.armed());
  { const ProcessGroupGuard released = std::move(host.guard); }
  // Counted after the release, so a guard that still signalled on its way out would show as a
  // second call.
  EXPECT_EQ(twin->count(HostCall::Kill), 1U) << "one probe, no signal, nothing on release";
}

TEST(TerminateAndReap, AHostThatHonoursSigtermIsNotKilled) {
  asio::io_context io;
  // `exec` replaces the shell with the sleep, so the signal meets the group leader itself. The 30
  // s outlast both graces together, 5.2 s, so a natural end cannot pass for a termination.
  Host host = start_host("echo ready; exec sleep 30", qv_platform::posix_host_calls());
  const auto stopped =
      qv_testkit::run_awaitable(io, terminate_and_reap(host.child, host.guard, kShortBudget));
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_EQ(terminating_signal(host.child), SIGTERM);
  EXPECT_FALSE(host.guard.armed());
}

TEST(TerminateAndReap, AHostIgnoringSigtermIsKilledAfterTheGrace) {
  asio::io_context io;
  // The ignored SIGTERM carries over the exec. A host with no children of
  // its own: an orphaned one would only end when init gets round to
  // reaping it, which is ChildrenOutlivingTheHostAreStoppedWithIt's case.
  Host host =
      start_host("trap '' TERM; echo ready; exec sleep 30", qv_platform::posix_host_calls());
  const auto stopped =
      qv_testkit::run_awaitable(io, terminate_and_reap(host.child, host.guard, kShortBudget));
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  // SIGTERM had no effect for the 200 ms of `term_grace`, so the signal that ended the child must
  // be the second one.
  EXPECT_EQ(terminating_signal(host.child), SIGKILL);
  EXPECT_EQ(process_group_has_members(host.guard), false);
}

// The inner shell prints "ready" after setting its trap, so `start_host` cannot return while that
// child would still die of SIGTERM.
TEST(TerminateAndReap, ChildrenOutlivingTheHostAreStoppedWithIt) {
  asio::io_context io;
  // The host dies of SIGTERM at once; its child ignores it and keeps the
  // group alive until SIGKILL.
  Host host = start_host("sh -c \"trap '' TERM; echo ready; exec sleep 30\" & wait",
                         qv_platform::posix_host_calls());
  const auto stopped =
      qv_testkit::run_awaitable(io, terminate_and_reap(host.child, host.guard, kShortBudget));
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  // The leader's status shows SIGTERM although SIGKILL was needed for the rest: the leader's end
  // alone must not count as the end of the group.
  EXPECT_EQ(terminating_signal(host.child), SIGTERM);
  EXPECT_EQ(process_group_has_members(host.guard), false);
  EXPECT_FALSE(host.guard.armed());
}

TEST(TerminateAndReap, AFailedExitCheckIsReturnedAndLeavesTheGuardArmed) {
  asio::io_context io;
  Host host = start_host("echo ready; exec sleep 30", qv_platform::posix_host_calls());
  // Someone else reaped the host: the exit check can only fail.
  int status = 0;
  ::kill(host.child.pid(), SIGKILL);
  ASSERT_EQ(::waitpid(host.child.pid(), &status, 0), host.child.pid());
  const auto stopped =
      qv_testkit::run_awaitable(io, terminate_and_reap(host.child, host.guard, kShortBudget));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().os_error(), std::error_code(ECHILD, std::system_category()));
  // The end was not confirmed, so the guard keeps its duty to kill the group when it is released.
  EXPECT_TRUE(host.guard.armed());
}

// The host ignores SIGTERM. A guard that sent only that would let the sleep run out and exit
// normally, and `terminating_signal` would give 0.
TEST(ProcessGroupGuard, AnArmedGuardKillsTheGroupWhenReleased) {
  Host host =
      start_host("trap '' TERM; echo ready; exec sleep 30", qv_platform::posix_host_calls());
  { const ProcessGroupGuard released = std::move(host.guard); }
  const auto status = host.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(terminating_signal(host.child), SIGKILL);
}

TEST(ProcessGroupGuard, ReleasingTheGuardOfAVanishedGroupIsSilent) {
  qv_trace::CaptureSubscriber capture;
  qv_trace::ScopedSubscriber installed(capture);
  Host host = start_host("echo ready", qv_platform::posix_host_calls());
  ASSERT_TRUE(host.child.wait());
  // Shows that the release below really goes through the armed path, with a group that no longer
  // exists.
  ASSERT_TRUE(host.guard.armed());
  { const ProcessGroupGuard released = std::move(host.guard); }
  EXPECT_TRUE(capture.events().empty());
}

// 1 << 31 is 2147483648, one above the largest value of a 32-bit `pid_t`. The others would fit but
// name no single host's group: passed to `kill` as a group, 0 means the caller's own and 1,
// negated, every process it may signal.
TEST(ProcessGroupGuard, RefusesPidsThatCannotNameOneHostsGroup) {
  for (const std::int64_t pid :
       {std::int64_t{1} << 31, std::int64_t{0}, std::int64_t{1}, std::int64_t{-5}}) {
    const auto guard = ProcessGroupGuard::arm(pid);
    ASSERT_FALSE(guard) << pid;
    EXPECT_EQ(guard.error().to_string(),
              "transport PID " + std::to_string(pid) + " does not fit in pid_t");
  }
}

TEST(OwnedSupervisor, KeepsTheOutcomeOfAFinishedTaskForEveryCaller) {
  asio::io_context io;
  // The lambda is called on the spot and destroyed at the end of the statement. That is fine for
  // its coroutine only because it captures nothing.
  auto normal =
      OwnedSupervisor::spawn(io.get_executor(), []() -> asio::awaitable<void> { co_return; }());
  auto failing = OwnedSupervisor::spawn(io.get_executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine, so the exception is thrown when the task
    // runs and not while it is being created.
    co_return;
  }());
  // The second round asks again after the outcome was handed out once, and must get the same
  // answer.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(qv_testkit::run_awaitable(io, normal.wait("FUSE", 20s)));
    EXPECT_EQ(
        qv_testkit::run_awaitable(io, failing.wait("FUSE", 20s)),
        std::unexpected(qv_base::ErrorChain(std::string("FUSE supervisor task failed: boom"))));
  }
}

TEST(OwnedSupervisor, AWaitThatTimesOutLeavesTheTaskToBeWaitedForAgain) {
  asio::io_context io;
  qv_fs_snapshots_daemon::server::ShutdownToken token(io.get_executor());
  // The token is a parameter, so the coroutine keeps its own copy. A capture would belong to the
  // lambda, which is gone before the task resumes.
  auto supervisor = OwnedSupervisor::spawn(
      io.get_executor(),
      [](auto stop) -> asio::awaitable<void> { co_await stop.cancelled(); }(token));
  // The task ends only through the token, so the 10 ms must run out.
  EXPECT_EQ(qv_testkit::run_awaitable(io, supervisor.wait("interpose", 10ms)),
            std::unexpected(qv_base::ErrorChain(
                std::string("interpose supervisor did not finish cleanup within 10ms"))));
  token.cancel();
  // Succeeds because the timeout neither cancelled the task nor used up its outcome.
  EXPECT_TRUE(qv_testkit::run_awaitable(io, supervisor.wait("interpose", 20s)));
}

TEST(OwnedSupervisor, CallersTakeTurnsAndAllSeeTheEnd) {
  asio::io_context io;
  qv_fs_snapshots_daemon::server::ShutdownToken token(io.get_executor());
  auto supervisor = OwnedSupervisor::spawn(
      io.get_executor(),
      [](auto stop) -> asio::awaitable<void> { co_await stop.cancelled(); }(token));
  std::vector<std::string> order;
  for (const char* name : {"first", "second"}) {
    // Here `co_spawn` gets the lambda itself and keeps it alive, so captures are allowed. `name`
    // is captured by value because the loop variable has moved on by the time the coroutine
    // resumes.
    asio::co_spawn(
        io,
        [&, name]() -> asio::awaitable<void> {
          const auto ended = co_await supervisor.wait("FUSE", 20s);
          order.push_back(std::string(name) + (ended ? " ok" : " " + ended.error().text()));
        },
        asio::detached);
  }
  // Runs what is ready without blocking: both callers start and then suspend, since the task has
  // not ended yet.
  io.poll();
  EXPECT_TRUE(order.empty());
  token.cancel();
  io.run();
  // The first caller to wait is the first to finish, and the second still sees the end after it.
  EXPECT_EQ(order, (std::vector<std::string>{"first ok", "second ok"}));
}

}  // namespace
