/*
 * Runs pump_ready_pipes on the pipes of live children, once in a loop until both streams end and
 * once on a pipe that stays quiet. Each OutputPipe points at the child's descriptor and at a
 * string that collects its bytes. The loop relies on the pump making a descriptor invalid at the
 * end of its stream.
 */
#include "qv_proc_contain/output_pump.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "qv_proc_contain/command.hpp"

namespace {

using qv_proc_contain::OutputPipe;
using qv_proc_contain::pump_ready_pipes;

// A child that fills standard error far past a pipe's buffer before it
// writes its standard output: read one stream at a time, it would block.
TEST(OutputPump, DrainsBothStreamsOfAChildThatFillsOneFirst) {
  qv_proc_contain::Command command("/bin/sh");
  command.args({"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; printf done"})
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .set_stderr(qv_proc_contain::Stdio::Piped);
  auto child = command.spawn();
  ASSERT_TRUE(child) << child.error().message();

  std::string out;
  std::string err;
  std::array pipes{OutputPipe{&child->stdout_pipe(), &out},
                   OutputPipe{&child->stderr_pipe(), &err}};
  while (child->stdout_pipe().valid() || child->stderr_pipe().valid()) {
    const auto pumped = pump_ready_pipes(pipes, qv_proc_contain::kWaitForever);
    ASSERT_TRUE(pumped) << pumped.error().message();
    // Zero is the result of a timeout, so it must not appear when waiting without limit, even if a
    // call meets only the end of a stream.
    EXPECT_GT(*pumped, 0u);
  }
  EXPECT_EQ(out, "done");
  EXPECT_EQ(err, std::string(300000, 'e'));
  EXPECT_FALSE(pipes[0].read_error);
  EXPECT_FALSE(pipes[1].read_error);
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(OutputPump, AQuietPipeTimesOutWithNothingRead) {
  qv_proc_contain::Command command("/bin/sh");
  // With exec, sleep replaces the shell and holds the pipe open without writing.
  command.args({"-c", "exec sleep 30"})
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .process_group(0);
  auto child = command.spawn();
  ASSERT_TRUE(child) << child.error().message();
  std::string out;
  std::array pipes{OutputPipe{&child->stdout_pipe(), &out}};
  // An error would turn into 9, so only a real zero passes.
  EXPECT_EQ(pump_ready_pipes(pipes, 0).value_or(9), 0u);
  EXPECT_TRUE(child->stdout_pipe().valid());
  child->kill_process_group();
  (void)child->wait();
}

}  // namespace
