/*
 * Checks the readiness channel between a parent and a daemon, using real shell children. The
 * helper starts a script that finds the channel's write end through an environment variable and
 * hands back the child with a waiter on the read end. The tests then tell apart three outcomes: a
 * byte arrived, the channel closed without one, or time ran out.
 */
#include "qv_ipc/readiness.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "qv_proc_contain/command.hpp"

namespace {

using namespace std::chrono_literals;
using qv_ipc::readiness::ReadinessChannel;
using qv_ipc::readiness::ReadinessError;
using Kind = ReadinessError::Kind;

// Starts `sh -c script` with the channel's token in the environment, as the
// spawner passes it to a daemon, then keeps only the read end.
struct StartedChild {
  qv_proc_contain::Child child;
  qv_ipc::readiness::ReadinessWaiter waiter;
};

StartedChild start(const std::string& script) {
  auto channel = ReadinessChannel::create();
  if (!channel)
    throw std::system_error(channel.error(), "readiness channel");
  auto child = qv_proc_contain::Command("sh")
                   .arg("-c")
                   .arg(script)
                   .env("QV_DAEMON_READY_TOKEN", channel->token())
                   .spawn();
  if (!child)
    throw std::system_error(child.error(), "sh");
  // The order matters: the child must be spawned while the write end is open to inherit it, and
  // the parent must then drop its own copy, or the child's exit would never show as a closed
  // channel.
  return {*std::move(child), std::move(*channel).into_waiter()};
}

TEST(Readiness, OneByteFromTheChildSignalsReadiness) {
  // The exec makes sleep take over the shell's pid, so the later SIGKILL reaches the process that
  // still holds the write end.
  auto started = start("printf '\\000' >&\"$QV_DAEMON_READY_TOKEN\"; exec sleep 30");

  EXPECT_TRUE(started.waiter.wait(30s).has_value()) << "the byte's value does not matter";
  ::kill(started.child.pid(), SIGKILL);
  (void)started.child.wait();
}

TEST(Readiness, ChildThatExitsWithoutSignallingClosesTheChannel) {
  auto started = start("exit 3");

  EXPECT_EQ(started.waiter.wait(30s), std::unexpected(ReadinessError{Kind::Closed, {}}));
  (void)started.child.wait();
}

TEST(Readiness, SilentChildTimesOutAndTheWaiterCanWaitAgain) {
  auto started = start("exec sleep 30");

  EXPECT_EQ(started.waiter.wait(20ms), std::unexpected(ReadinessError{Kind::TimedOut, {}}));
  EXPECT_EQ(started.waiter.wait(0ms), std::unexpected(ReadinessError{Kind::TimedOut, {}}))
      << "a zero time-out looks once";
  ::kill(started.child.pid(), SIGKILL);
  (void)started.child.wait();
  // The child has been killed and reaped, so no write end is left and the same waiter now reports
  // Closed instead of another time-out.
  EXPECT_EQ(started.waiter.wait(30s), std::unexpected(ReadinessError{Kind::Closed, {}}));
}

TEST(Readiness, ZeroTimeOutStillSeesAByteAlreadyThere) {
  // Waiting for the exit first puts the byte in the channel before the look; the channel is closed
  // by then too, and the byte must win.
  auto started = start("printf x >&\"$QV_DAEMON_READY_TOKEN\"");
  (void)started.child.wait();

  EXPECT_TRUE(started.waiter.wait(0ms).has_value());
}

TEST(Readiness, TokenNamesTheWriteEndWhichAloneSurvivesExec) {
  auto channel = ReadinessChannel::create();
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->token(), std::to_string(channel->write_fd()));

  // After the script, sh takes the next arguments as $0 and $1: with write end 6 and read end 5,
  // it succeeds only if descriptor 6 exists and 5 does not.
  auto child = qv_proc_contain::Command("sh")
                   .arg("-c")
                   .arg("[ -e /proc/self/fd/$0 ] && [ ! -e /proc/self/fd/$1 ]")
                   .arg(channel->token())
                   .arg(std::to_string(channel->read_fd()))
                   .spawn();
  ASSERT_TRUE(child.has_value());
  const auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "write end " << channel->token() << " inherited, read end " << channel->read_fd()
      << " not";
}

}  // namespace
