/*
 * Builds the three descriptors a child starts with and, when the daemon carries the streams
 * itself, the opposite ends it keeps in `relayed`. prepare_child_stdio picks the source: the
 * caller's terminal, three passed descriptors, a new pseudo-terminal, logged output or plain
 * pipes. Descriptors sit in owning handles at each step, so a return halfway closes those already
 * made. Errors come back as a caller-chosen text followed by the system's error text.
 */
#include "qv_fs_snapshots_daemon/server/sandbox_stdio.hpp"

#include <fcntl.h>

#include "qv_base/io_error.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_process = qv_platform::child_process;
namespace stdio_mode = types::stdio_mode;

// The two texts are joined with nothing between them, so `what` has to bring its own separator.
std::unexpected<qv_base::ErrorChain> failure(std::string_view what, std::error_code error) {
  return std::unexpected(qv_base::ErrorChain(std::string(what) + qv_base::os_error_text(error)));
}

// `received` is only duplicated here, never closed, so it stays the caller's. The first duplicate
// becomes stdin and is the source of the other two, which gives the child three separate
// descriptors on one terminal. `relayed` keeps its default, since the daemon holds no end of this
// terminal.
std::expected<SandboxStdio, qv_base::ErrorChain> caller_terminal(int received,
                                                                 const StdioFailureWords& words,
                                                                 const TrampolineLog* log) {
  auto slave = duplicate_fd_for_child(received);
  if (!slave)
    return failure(words.terminal_slave, slave.error());
  // The log is optional in this function and in pseudo_terminal; prepare_sandbox_stdio always
  // passes one, other callers may pass null.
  if (log != nullptr) {
    log->append("received PTY slave fd=" + std::to_string(slave->get()) +
                " via SCM_RIGHTS (stdio_mode=3)");
  }
  SandboxStdio stdio;
  auto out = duplicate_fd_for_child(slave->get());
  if (!out)
    return failure(words.terminal_copy, out.error());
  auto err = duplicate_fd_for_child(slave->get());
  if (!err)
    return failure(words.terminal_copy, err.error());
  stdio.child = {*std::move(slave), *std::move(out), *std::move(err)};
  return stdio;
}

// The child's stdout and stderr as two pipes whose read ends the daemon keeps.
struct OutputPipes {
  child_process::PipeEnds out;
  child_process::PipeEnds err;
};

// If the second pipe fails, the first closes as `out` goes out of scope, so the caller gets both
// pipes or none.
std::expected<OutputPipes, qv_base::ErrorChain> output_pipes(const StdioFailureWords& words) {
  auto out = child_process::open_pipe();
  if (!out)
    return failure(words.pipes, out.error());
  auto err = child_process::open_pipe();
  if (!err)
    return failure(words.pipes, err.error());
  return OutputPipes{.out = *std::move(out), .err = *std::move(err)};
}

std::expected<SandboxStdio, qv_base::ErrorChain> pipes(const StdioFailureWords& words) {
  auto in = child_process::open_pipe();
  if (!in)
    return failure(words.pipes, in.error());
  auto output = output_pipes(words);
  if (!output)
    return std::unexpected(std::move(output).error());
  SandboxStdio stdio;
  // The order is stdin, stdout, stderr. The child reads from the first pipe and writes to the
  // other two, so the daemon keeps the write end of the first and the read ends of the others.
  stdio.child = {std::move(in->read), std::move(output->out.write), std::move(output->err.write)};
  // A read end reports end of file only when no copy of its write end is open, and that includes
  // the copies held in stdio.child.
  stdio.relayed = session_relay::PipeIo{.stdin_write = std::move(in->write),
                                        .stdout_read = std::move(output->out.read),
                                        .stderr_read = std::move(output->err.read)};
  return stdio;
}

// Nothing to read, and output pipes whose ends the daemon keeps to log
// what arrives: never the daemon's own streams.
std::expected<SandboxStdio, qv_base::ErrorChain> logged_output(const StdioFailureWords& words) {
  // Reading /dev/null gives end of file at once, so a child that reads its stdin does not block.
  auto nothing = qv_platform::posix_host_calls()->openat(qv_platform::kCurrentDirectory,
                                                         "/dev/null", O_RDONLY | O_CLOEXEC);
  // The host call reports a bare error number; the system category turns it into an error_code
  // that failure() can put into words.
  if (!nothing)
    return failure(words.pipes, std::error_code(nothing.error().code, std::system_category()));
  auto output = output_pipes(words);
  if (!output)
    return std::unexpected(std::move(output).error());
  SandboxStdio stdio;
  stdio.child = {*std::move(nothing), std::move(output->out.write), std::move(output->err.write)};
  // stdin_write stays empty because the child's stdin is no pipe here.
  stdio.relayed = session_relay::PipeIo{.stdin_write = {},
                                        .stdout_read = std::move(output->out.read),
                                        .stderr_read = std::move(output->err.read)};
  return stdio;
}

// Failing to allocate a terminal is not an error: the child gets pipes instead, and `relayed` then
// holds a PipeIo and not a PseudoTerminalIo. Failing to copy the slave end is an error, even after
// the retry.
std::expected<SandboxStdio, qv_base::ErrorChain> pseudo_terminal(const StdioFailureWords& words,
                                                                 const TrampolineLog* log) {
  auto terminal = child_process::open_pseudo_terminal();
  if (!terminal) {
    if (log != nullptr) {
      log->append("failed to allocate PTY: " + qv_base::os_error_text(terminal.error()) +
                  "; falling back to piped stdio");
    }
    return pipes(words);
  }
  // A copy that fails is tried once more; a child never starts with a
  // stream missing.
  std::array<qv_base::UniqueFd, 3> copies;
  // The child gets three copies, and the original slave end closes with `terminal` on return; only
  // the master is kept, in `relayed`.
  for (auto& copy : copies) {
    auto made = duplicate_fd_for_child(terminal->slave.get());
    if (!made)
      made = duplicate_fd_for_child(terminal->slave.get());
    if (!made)
      return failure(words.terminal_copy, made.error());
    copy = *std::move(made);
  }
  SandboxStdio stdio;
  stdio.child = std::move(copies);
  stdio.relayed = session_relay::PseudoTerminalIo{std::move(terminal->master)};
  return stdio;
}

}  // namespace

std::expected<qv_base::UniqueFd, std::error_code> duplicate_fd_for_child(int fd) {
  return child_process::duplicate(fd);
}

// All or nothing, with the order kept: the copy of fds[0] lands at index 0. The descriptors passed
// in are left open for their owner.
std::expected<std::array<qv_base::UniqueFd, 3>, std::error_code> duplicate_fds_for_child(
    std::span<const int, 3> fds) {
  std::array<qv_base::UniqueFd, 3> copies;
  for (std::size_t index = 0; index < fds.size(); ++index) {
    auto copy = duplicate_fd_for_child(fds[index]);
    if (!copy)
      return std::unexpected(copy.error());  // the copies made so far close here
    copies[index] = *std::move(copy);
  }
  return copies;
}

// Tells how many of the passed descriptors a mode uses. In the three-descriptor mode a count of 5
// gives 3, and a count of 2 gives 0 and not 2. The limits mirror the fd_count tests in
// prepare_child_stdio, so the two must change together.
std::size_t descriptors_taken(std::uint8_t mode, std::uint8_t fd_count) {
  if (mode == stdio_mode::kPassedPtySubordinate && fd_count >= 1)
    return 1;
  if (mode == stdio_mode::kPassedDescriptors && fd_count >= 3)
    return 3;
  return 0;
}

std::expected<SandboxStdio, qv_base::ErrorChain> prepare_sandbox_stdio(const StdioRequest& request,
                                                                       const TrampolineLog& log) {
  return prepare_child_stdio(request, kSandboxStdioWords, &log);
}

// The order of the tests matters. Passed descriptors come first and are used with or without a
// session; a daemon terminal needs a session; whatever remains gets logged output without a
// session and pipes with one. For example, a daemon terminal asked for without a session ends in
// logged_output, and three announced descriptors of which only two arrived end in pipes if there
// is a session.
std::expected<SandboxStdio, qv_base::ErrorChain> prepare_child_stdio(const StdioRequest& request,
                                                                     const StdioFailureWords& words,
                                                                     const TrampolineLog* log) {
  // fd_count is the announced number and `received` is what actually arrived; both are checked, so
  // that indexing below stays within the span.
  if (request.stdio_mode == stdio_mode::kPassedPtySubordinate && request.fd_count >= 1 &&
      !request.received.empty()) {
    return caller_terminal(request.received[0], words, log);
  }
  // first<3>() is undefined on a shorter span, so the size test has to come before it.
  if (request.stdio_mode == stdio_mode::kPassedDescriptors && request.fd_count >= 3 &&
      request.received.size() >= 3) {
    auto copies = duplicate_fds_for_child(request.received.first<3>());
    if (!copies)
      return failure(words.passed_fds, copies.error());
    SandboxStdio stdio;
    stdio.child = *std::move(copies);
    return stdio;
  }
  if (request.stdio_mode == stdio_mode::kDaemonPty && request.has_session)
    return pseudo_terminal(words, log);
  if (!request.has_session)
    return logged_output(words);
  return pipes(words);
}

}  // namespace qv_fs_snapshots_daemon::server
