/*
 * Tries thin wrappers over process, pipe and terminal calls on real kernel objects. They return a
 * value or the system's error, which the tests compare with std::errc. Children come from
 * start_child and have to be reaped, since an ended child keeps its pid until then.
 */
#include "qv_platform/child_process_calls.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>

namespace {

using namespace qv_platform::child_process;

// A child that waits for a signal, or exits with `code` at once.
pid_t start_child(std::optional<int> exit_code) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child is a fork of the test program, so it leaves by _exit, which runs no exit handlers
    // and flushes no inherited buffers.
    if (exit_code)
      ::_exit(*exit_code);
    // pause returns after a handled signal, so the loop keeps the child until a signal ends it.
    for (;;)
      ::pause();
  }
  return pid;
}

TEST(ChildProcessCalls, ReapsOnlyOnceTheChildHasEnded) {
  const pid_t running = start_child(std::nullopt);
  ASSERT_GT(running, 0);
  // Two levels: the outer one says that the call worked, the inner one holds a status only once
  // the child has ended.
  const auto before = reap_if_ended(running);
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before) << "still running";

  const auto pidfd = open_pidfd(running);
  ASSERT_TRUE(pidfd.valid());
  ASSERT_TRUE(signal_through_pidfd(pidfd.get(), SIGTERM));
  // A pidfd becomes readable when its process ends. Without this wait the reap could come before
  // the signal took effect and find no status.
  ASSERT_TRUE(wait_readable(pidfd.get(), std::nullopt));
  const auto status = reap_if_ended(running);
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE(WIFSIGNALED(**status));
  EXPECT_EQ(WTERMSIG(**status), SIGTERM);

  // The pidfd still names the reaped process, never whoever reuses its pid.
  EXPECT_EQ(signal_through_pidfd(pidfd.get(), SIGTERM).error(), std::errc::no_such_process);
  EXPECT_EQ(reap_if_ended(running).error(), std::errc::no_child_process);
}

TEST(ChildProcessCalls, BlockingReapGivesTheExitStatus) {
  const pid_t exiting = start_child(7);
  ASSERT_GT(exiting, 0);
  const auto status = reap(exiting);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  // Signal 0 delivers nothing and only checks that the process exists, which it no longer does
  // once reaped.
  EXPECT_EQ(signal_pid(exiting, 0).error(), std::errc::no_such_process);
}

TEST(ChildProcessCalls, WaitReadableReturnsAtTheTimeout) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const qv_base::UniqueFd read_end(ends[0]);
  // Kept open on purpose: with no writer left, the read end would report a hang-up and the timeout
  // would not be tested.
  const qv_base::UniqueFd write_end(ends[1]);
  EXPECT_TRUE(wait_readable(read_end.get(), std::chrono::nanoseconds::zero()))
      << "nothing to read: returns at once instead of blocking";
}

TEST(ChildProcessCalls, WriteToAPipeNobodyReadsFailsWithoutEndingTheProcess) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const qv_base::UniqueFd write_end(ends[1]);
  ::close(ends[0]);
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};

  EXPECT_EQ(write_some_without_sigpipe(write_end.get(), bytes).error(), std::errc::broken_pipe);

  // A SIGPIPE that was merely blocked during the write would still be pending here and could end
  // the process later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the SIGPIPE raised was consumed";
}

TEST(ChildProcessCalls, TerminalSizeReachesTheTerminal) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  const qv_base::UniqueFd controller_fd(controller);
  const qv_base::UniqueFd terminal_fd(terminal);

  ASSERT_TRUE(set_terminal_size(controller, {.rows = 42, .columns = 132}));
  // The size is set on the controlling side and read back from the terminal side, so it must have
  // reached the state both share.
  winsize seen{};
  ASSERT_EQ(::ioctl(terminal, TIOCGWINSZ, &seen), 0);
  EXPECT_EQ(seen.ws_row, 42);
  EXPECT_EQ(seen.ws_col, 132);

  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const qv_base::UniqueFd read_end(ends[0]);
  const qv_base::UniqueFd write_end(ends[1]);
  // A pipe has no window size, so the system's refusal has to come back as an error.
  EXPECT_EQ(set_terminal_size(read_end.get(), {.rows = 1, .columns = 1}).error(),
            std::errc::inappropriate_io_control_operation);
}

}  // namespace
