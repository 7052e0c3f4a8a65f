/*
 * Runs small shell scripts under a time limit and checks which side of the result comes back: the
 * output of a child that ended in time, whatever its exit status, or an error whose reason names
 * the stage that failed. The time-out and drain tests leave a background process behind, read its
 * pid from a file and reap it to prove that the kill reached it. That works only if the test
 * process adopts orphans before the command starts. The last two tests run no command and feed
 * errors and pipe readers in directly.
 */
#include "qv_mux/timed_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "qv_base/exit_status_text.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qv_base::IoErrorKind;
using qv_mux::utils::command_output_with_timeout;
using qv_mux::utils::command_output_within;
using qv_mux::utils::TimedCommandError;
using qv_proc_contain::Command;

Command shell(const std::string& script) {
  // arg returns a reference to the temporary Command, so std::move is needed to move it into the
  // result instead of copying it.
  return std::move(Command("sh").arg("-c").arg(script));
}

// The limit for a run whose shell must start a background child and write
// its pid before the limit ends the run: on a loaded machine that start
// alone can outlast half a second, and the run then shows something else.
constexpr auto kStrayStartLimit = 3s;

// Waits for the process whose pid `sh` wrote to `pid_file`; its wait status,
// or nothing when it survived.
std::optional<int> end_of_process_in(const std::filesystem::path& pid_file) {
  // The pid stays 0 when the file is missing or empty. It must not go on to the wait, where 0 or a
  // negative pid stands for a group of processes rather than one.
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  EXPECT_GT(pid, 0) << "no pid in " << pid_file;
  if (pid <= 0)
    return std::nullopt;
  // Only a child can be reaped, so the caller must hold an AdoptOrphans from before the process
  // lost its parent.
  return qv_testkit::reap_child_within(pid, 5s);
}

class TimedCommand : public qv_mux_testing::FakeToolTest {};

TEST_F(TimedCommand, AFailingExitIsAnOutputNotAnError) {
  const auto output = command_output_with_timeout(shell("printf out; printf err >&2; exit 3"), 15);
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(qv_base::exit_status_text(output->status), "exit status: 3");
  EXPECT_EQ(output->standard_output, "out");
  EXPECT_EQ(output->standard_error, "err");
}

TEST_F(TimedCommand, TimeOutKillsTheChildAndItsGroupAndKeepsWhatItWrote) {
  // Must exist before the command runs: once the shell is killed, the orphaned sleep becomes a
  // child of this process and its wait status can be read.
  const qv_testkit::AdoptOrphans adopt;
  const qv_testkit::TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  // The extra "sh" becomes $0 and the path becomes $1, so the path needs no quoting inside the
  // script. The final wait keeps the shell alive until the limit ends it.
  const auto result = command_output_within(
      std::move(shell("echo before; sleep 30 & echo $! > \"$1\"; wait").arg("sh").arg(pid_file)),
      {.timeout = kStrayStartLimit});

  ASSERT_FALSE(result);
  const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&result.error().reason);
  ASSERT_NE(timed_out, nullptr) << result.error().to_string();
  EXPECT_EQ(timed_out->standard_output, "before\n");
  EXPECT_EQ(qv_base::exit_status_text(timed_out->status), "signal: 9 (SIGKILL)");
  EXPECT_EQ(timed_out->timeout, kStrayStartLimit);
  // No system call failed, so a time-out has no I/O kind.
  EXPECT_EQ(result.error().io_kind(), std::nullopt);
  EXPECT_TRUE(result.error().to_string().ends_with("] timed out after 3s"))
      << result.error().to_string();

  // The sleep was started by the shell, not by the call, so its SIGKILL shows that the whole group
  // was killed.
  const auto grandchild = end_of_process_in(pid_file);
  ASSERT_TRUE(grandchild) << "the grandchild survived the time-out";
  EXPECT_EQ(qv_base::exit_status_text(*grandchild), "signal: 9 (SIGKILL)");
}

TEST_F(TimedCommand, AStrayProcessHoldingStdoutFailsTheCallAndIsKilled) {
  const qv_testkit::AdoptOrphans adopt;
  const qv_testkit::TempDir dir;
  const auto pid_file = dir.path() / "stray.pid";
  // The shell exits at once, but the sleep inherited its stdout and keeps the pipe open. The
  // reader therefore sees no end of file, and the 100ms grace, not the 3s limit, ends the call.
  const auto result =
      command_output_within(std::move(shell("sleep 30 & echo $! > \"$1\"").arg("sh").arg(pid_file)),
                            {.timeout = kStrayStartLimit, .drain_grace = 100ms});

  ASSERT_FALSE(result);
  // The message shows the arguments in quotes, with quotes inside them escaped by a backslash.
  EXPECT_EQ(result.error().to_string(),
            "failed to wait for \"sh\" [\"-c\", \"sleep 30 & echo $! > \\\"$1\\\"\", \"sh\", \"" +
                pid_file.string() + "\"]: stdout reader did not finish before drain timeout");
  // The drain limit is not a system error and has no error number, hence the general kind.
  EXPECT_EQ(result.error().io_kind(), IoErrorKind::Other);

  const auto stray = end_of_process_in(pid_file);
  ASSERT_TRUE(stray) << "the process holding stdout survived";
  EXPECT_EQ(qv_base::exit_status_text(*stray), "signal: 9 (SIGKILL)");
}

TEST_F(TimedCommand, ZeroSecondsKillsAChildThatHasNotExited) {
  const auto result = command_output_with_timeout(shell("sleep 30"), 0);
  ASSERT_FALSE(result);
  // Zero is printed as "0ns", unlike whole seconds such as "3s".
  EXPECT_EQ(result.error().to_string(), R"("sh" ["-c", "sleep 30"] timed out after 0ns)");
}

TEST_F(TimedCommand, MissingProgramIsASpawnErrorOfKindNotFound) {
  const auto result =
      command_output_with_timeout(std::move(Command("qv-no-such-tool").arg("-V")), 15);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<TimedCommandError::Spawn>(result.error().reason));
  EXPECT_EQ(result.error().io_kind(), IoErrorKind::NotFound);
  EXPECT_EQ(result.error().to_string(),
            R"(failed to spawn "qv-no-such-tool" ["-V"]: No such file or directory (os error 2))");
}

TEST_F(TimedCommand, StandardInputIsAtEndOfFileAndCallerStreamsAreReplaced) {
  Command command = shell("echo \"read $(wc -c) bytes\"");
  // Both settings must be overridden: an inherited stdin could leave wc waiting for input, and a
  // null stdout would lose the text checked below.
  command.set_stdin(qv_proc_contain::Stdio::Inherit).set_stdout(qv_proc_contain::Stdio::Null);
  const auto output = command_output_with_timeout(std::move(command), 15);
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->standard_output, "read 0 bytes\n");
}

TEST_F(TimedCommand, AMebibyteOnEachStreamDoesNotDeadlock) {
  // A mebibyte is far more than a pipe holds by default, and the child fills stdout before it
  // touches stderr. A parent that read stderr to its end first would block forever together with
  // the child.
  const auto output = command_output_with_timeout(
      shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; echo end >&2"), 15);
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->standard_output.size(), 1048576u);
  // 1048576 zero bytes plus the four bytes of "end\n" make 1048580.
  EXPECT_EQ(output->standard_error.size(), 1048580u);
  EXPECT_TRUE(output->standard_error.ends_with("end\n"));
}

TEST(TimedCommandError, DisplayTextsAndKinds) {
  // Builds the error from an errno value, so each expected text ends with the system's own message
  // and number.
  const auto os = [](int error_number) {
    return qv_base::IoError::from_os(std::error_code(error_number, std::system_category()));
  };
  const std::string command = R"("tmux" ["-V"])";
  struct Case {
    TimedCommandError error;
    std::string display;
    std::optional<IoErrorKind> kind;
  };
  // The first time-out carries partial output, which stays out of the displayed text. Both
  // time-outs have no kind.
  const Case cases[] = {
      {{command, TimedCommandError::Spawn{os(EACCES)}},
       R"(failed to spawn "tmux" ["-V"]: Permission denied (os error 13))",
       IoErrorKind::PermissionDenied},
      {{command, TimedCommandError::Stdin{os(EPIPE)}},
       R"(failed to write stdin for "tmux" ["-V"]: Broken pipe (os error 32))",
       IoErrorKind::BrokenPipe},
      {{command, TimedCommandError::Wait{os(EINTR)}},
       R"(failed to wait for "tmux" ["-V"]: Interrupted system call (os error 4))",
       IoErrorKind::Interrupted},
      {{command, TimedCommandError::TimedOut{"partial", "", 9, 1s}},
       R"("tmux" ["-V"] timed out after 1s)",
       std::nullopt},
      {{command, TimedCommandError::TimedOut{"", "", 9, 15s}},
       R"("tmux" ["-V"] timed out after 15s)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.io_kind(), c.kind) << c.display;
  }
}

TEST(ReceivePipeOutput, NamesTheStreamInEveryFailure) {
  using qv_mux::utils::OutputStream;
  using qv_mux::utils::receive_pipe_output;

  // The write end stays open in this variable, so the reader cannot reach end of file, and a wait
  // of zero reports that at once.
  auto held_open = qv_testkit::make_pipe();
  auto slow = qv_proc_contain::start_pipe_reader(std::move(held_open.read_end));
  ASSERT_TRUE(slow);
  EXPECT_EQ(receive_pipe_output(std::move(*slow), "\"t\" []", OutputStream::Stderr, 0s)
                .error()
                .to_string(),
            R"(failed to wait for "t" []: stderr reader did not finish before drain timeout)");

  // Reading the write end of a pipe fails with EBADF.
  auto unreadable = qv_testkit::make_pipe();
  auto failing = qv_proc_contain::start_pipe_reader(std::move(unreadable.write_end));
  ASSERT_TRUE(failing);
  const auto error =
      receive_pipe_output(std::move(*failing), "\"t\" []", OutputStream::Stdout, 10s).error();
  EXPECT_EQ(error.to_string(), R"(failed to wait for "t" []: Bad file descriptor (os error 9))");

  auto closed = qv_testkit::make_pipe();
  auto done = qv_proc_contain::start_pipe_reader(std::move(closed.read_end));
  ASSERT_TRUE(done);
  // Five bytes fit in the pipe's buffer, so this write cannot block.
  ASSERT_EQ(::write(closed.write_end.get(), "bytes", 5), 5);
  // Closing the write end gives the reader its end of file; without it the call below would wait
  // on.
  closed.write_end.reset();
  // Adding the largest duration to the current time would overflow, so this checks that such a
  // limit still works as a very long wait.
  EXPECT_EQ(receive_pipe_output(std::move(*done), "\"t\" []", OutputStream::Stdout,
                                std::chrono::nanoseconds::max()),
            "bytes");
}

}  // namespace
