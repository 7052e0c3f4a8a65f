/*
 * Runs external programs as child processes on an asio executor and turns the way they end into
 * output or an error. A command is resolved to an executable and spawned with its output piped;
 * both streams are drained at the same time, and only then is the child's exit awaited. The plain
 * variant reports any exit status as a result, while the layer above it turns an unclean exit into
 * an error and traces the run. The effective uid decides how a program is searched for and whether
 * a failed command is tried again through sudo.
 */
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ranges>
#include <span>
#include <utility>

#include "../child_watch.hpp"
#include "../elapsed.hpp"
#include "log_targets.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

using namespace asio::experimental::awaitable_operators;

// Reads `fd` to its end. A failed read ends the stream: what came before it
// is kept.
asio::awaitable<std::string> read_to_end(qv_base::UniqueFd fd) {
  std::string bytes;
  // No descriptor counts as an empty stream, so the caller needs no case of its own.
  if (!fd)
    co_return bytes;
  // The stream takes the descriptor over and closes it on every way out of the coroutine.
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
  std::array<char, 16384> chunk{};
  for (;;) {
    std::error_code error;
    const std::size_t count = co_await stream.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    // Appended before the error is looked at, so bytes that came with it are kept. End of file
    // arrives as an error too and is the normal way out of this loop.
    bytes.append(chunk.data(), count);
    if (error)
      co_return bytes;
  }
}

// Writes all of `input` to `fd`, then closes it: the write's error, if any.
// A write that accepts nothing is a failure too, or it would be tried for
// ever.
asio::awaitable<std::error_code> write_all_then_close(qv_base::UniqueFd fd, std::string input) {
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
  std::error_code failure;
  // Without this a full pipe would block the executor's thread, and the reads meant to run beside
  // the write would stall. If the mode cannot be set, the loop is skipped and that error returned.
  stream.non_blocking(true, failure);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  while (!failure && !bytes.empty()) {
    const auto written =
        qv_platform::child_process::write_some_without_sigpipe(stream.native_handle(), bytes);
    if (written && *written == 0) {
      failure = std::make_error_code(std::errc::io_error);
    } else if (written) {
      // A pipe may take only part: of 10 bytes with 4 accepted, the remaining 6 go round again.
      bytes = bytes.subspan(*written);
    } else if (written.error() == std::errc::resource_unavailable_try_again) {
      // The pipe is full, so the coroutine sleeps until there is room. A failed wait lands in
      // `failure` and ends the loop.
      co_await stream.async_wait(asio::posix::stream_descriptor::wait_write,
                                 asio::redirect_error(asio::use_awaitable, failure));
    } else {
      failure = written.error();
    }
  }
  // The stream closes the descriptor on return, which is how the child sees the end of its input.
  co_return failure;
}

// WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
// killed by a signal is not clean.
bool exited_cleanly(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

qv_base::ErrorChain spawn_failure(std::string_view program, std::error_code error) {
  return qv_base::ErrorChain::from_os(
      std::string("Failed to execute command '").append(program).append("'"), error);
}

// Whether root may take programs from `dir`: owned by root and writable by neither group nor
// others. Mode 0755 passes, 0775 fails on the group bit, and a directory that cannot be read by
// stat fails as well.
bool qualifies_as_root_directory(qv_platform::HostCalls& host, const std::filesystem::path& dir) {
  const auto status = host.stat(dir);
  return status && S_ISDIR(status->st_mode) && status->st_uid == 0 &&
         (status->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One execute bit of the three is enough: 0744 qualifies, 0644 does not.
bool is_executable_file(qv_platform::HostCalls& host, const std::filesystem::path& file) {
  const auto status = host.stat(file);
  return status && S_ISREG(status->st_mode) && (status->st_mode & 0111) != 0;
}

}  // namespace

// Resolves the program before spawning, so a name that root cannot resolve starts no child. Both
// outputs are always piped and must be drained by the caller; `standard_input` is Inherit or Piped
// depending on whether there is input to send.
std::expected<qv_proc_contain::Child, std::error_code> spawn_piped(
    const std::string& program, const std::vector<std::string>& args, bool as_root,
    qv_platform::HostCalls& host, qv_proc_contain::Stdio standard_input) {
  const char* search_path = std::getenv("PATH");
  auto executable =
      resolve_program(program, as_root, search_path == nullptr ? "" : search_path, host);
  if (!executable)
    return std::unexpected(executable.error());
  return qv_proc_contain::Command(*executable)
      .args(args)
      .set_stdin(standard_input)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .set_stderr(qv_proc_contain::Stdio::Piped)
      .spawn();
}

// Only a bare name run as root is searched for here; other names are returned unchanged. With the
// path "bin:/usr/bin" and the program "ls", "bin" is skipped as relative, and "/usr/bin/ls" is
// returned if both the directory and the file qualify.
std::expected<std::string, std::error_code> resolve_program(std::string_view program, bool as_root,
                                                            std::string_view search_path,
                                                            qv_platform::HostCalls& host) {
  if (!as_root || program.find('/') != std::string_view::npos)
    return std::string(program);
  for (const auto entry : std::views::split(search_path, ':')) {
    const std::filesystem::path dir(std::string_view(entry.begin(), entry.end()));
    // An empty entry, which by custom means the current directory, is not absolute and is skipped
    // too.
    if (!dir.is_absolute() || !qualifies_as_root_directory(host, dir))
      continue;
    const auto candidate = dir / program;
    if (is_executable_file(host, candidate))
      return candidate.string();
  }
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

CommandRunner::CommandRunner(std::shared_ptr<qv_platform::HostCalls> host,
                             EffectiveUid effective_uid)
    : host_(std::move(host)), effective_uid_(std::move(effective_uid)) {
  if (!effective_uid_) {
    // Captures a copy of the shared pointer, not `this`, so the function stays valid wherever the
    // runner is moved. It copies `host_` because the parameter has already been moved from.
    effective_uid_ = [host = host_] {
      // geteuid cannot fail; a twin that fails it makes the daemon act as a
      // user that is not root, the careful side.
      return host->geteuid().value_or(static_cast<::uid_t>(-1));
    };
  }
}

asio::awaitable<CommandResult> CommandRunner::run_command(std::string program,
                                                          std::vector<std::string> args) const {
  QV_DEBUG(log_targets::kOperations, "Running command", {"operation", "run_command"},
           {"program", program}, {"args", qv_base::quoted_list(args)});
  const auto start = std::chrono::steady_clock::now();
  const std::string subcommand = args.empty() ? std::string() : args.front();

  // Passed as copies: `program` is still needed for the trace and the error text.
  auto ended = co_await run_to_end(program, args);
  const std::uint64_t duration_ms = milliseconds_since(start);
  if (!ended) {
    QV_DEBUG(log_targets::kOperations, "Command could not be spawned",
             {"component", "qv-fs-snapshots-daemon"}, {"operation", "run_command"},
             {"program", program}, {"subcommand", subcommand}, {"duration_ms", duration_ms},
             {"outcome", "spawn_error"}, {"error", qv_base::os_error_text(ended.error())});
    co_return std::unexpected(spawn_failure(program, ended.error()));
  }
  const bool succeeded = exited_cleanly(ended->wait_status);
  QV_DEBUG(log_targets::kOperations, "Command completed", {"component", "qv-fs-snapshots-daemon"},
           {"operation", "run_command"}, {"program", program}, {"subcommand", subcommand},
           {"duration_ms", duration_ms}, {"status", qv_base::exit_status_text(ended->wait_status)},
           {"outcome", succeeded ? "ok" : "error"});
  // The child's trimmed error stream becomes the whole error text; the exit status appears only in
  // the trace.
  if (!succeeded)
    co_return std::unexpected(qv_base::ErrorChain(
        std::string(qv_base::trim_unicode(qv_base::utf8_lossy(ended->standard_error)))));
  co_return *std::move(ended);
}

asio::awaitable<std::expected<CommandOutput, std::error_code>> CommandRunner::run_to_end(
    std::string program, std::vector<std::string> args) const {
  auto spawned =
      spawn_piped(program, args, effective_uid_() == 0, *host_, qv_proc_contain::Stdio::Inherit);
  if (!spawned)
    co_return std::unexpected(spawned.error());
  const auto executor = co_await asio::this_coro::executor;
  session_relay::ChildWatch watch(executor, spawned->pid());
  CommandOutput output;
  // Both pipes are read at once: read one after the other, a child that filled the second would
  // block and never end the first.
  std::tie(output.standard_output, output.standard_error) =
      co_await (read_to_end(std::move(spawned->stdout_pipe())) &&
                read_to_end(std::move(spawned->stderr_pipe())));
  auto status = co_await watch.wait();
  if (!status)
    co_return std::unexpected(status.error());
  output.wait_status = *status;
  co_return output;
}

// Like `run_to_end`, but the child reads `input` from a pipe instead of the inherited standard
// input.
asio::awaitable<std::expected<CommandOutput, std::error_code>> CommandRunner::run_to_end_with_input(
    std::string program, std::vector<std::string> args, std::string input) const {
  auto spawned =
      spawn_piped(program, args, effective_uid_() == 0, *host_, qv_proc_contain::Stdio::Piped);
  if (!spawned)
    co_return std::unexpected(spawned.error());
  const auto executor = co_await asio::this_coro::executor;
  session_relay::ChildWatch watch(executor, spawned->pid());
  CommandOutput output;
  // Written while both outputs are read, so a child that answers before it
  // has read everything cannot block the write.
  auto [write_failure, standard_output, standard_error] =
      co_await (write_all_then_close(std::move(spawned->stdin_pipe()), std::move(input)) &&
                read_to_end(std::move(spawned->stdout_pipe())) &&
                read_to_end(std::move(spawned->stderr_pipe())));
  // The child is waited for before the write's error is looked at, so a failed write does not skip
  // the wait.
  auto status = co_await watch.wait();
  if (!status)
    co_return std::unexpected(status.error());
  // A failed write outweighs the child's result: its output is dropped even if it exited cleanly.
  if (write_failure)
    co_return std::unexpected(write_failure);
  output.standard_output = std::move(standard_output);
  output.standard_error = std::move(standard_error);
  output.wait_status = *status;
  co_return output;
}

// As another user than root, any failure of the direct run, whether to spawn or by exit status,
// leads to a second run through sudo. The command may therefore run twice and must bear a failed
// first attempt.
asio::awaitable<CommandResult> CommandRunner::run_privileged_command(
    std::string program, std::vector<std::string> args) const {
  if (effective_uid_() == 0)
    co_return co_await run_command(std::move(program), std::move(args));
  auto direct = co_await run_command(program, args);
  if (direct)
    co_return direct;
  // With -n sudo fails rather than ask for a password, which nobody could answer here. "mount"
  // with "/x" becomes "sudo -n mount /x".
  std::vector<std::string> sudo_args{"-n", std::move(program)};
  sudo_args.insert(sudo_args.end(), std::make_move_iterator(args.begin()),
                   std::make_move_iterator(args.end()));
  auto through_sudo = co_await run_command("sudo", std::move(sudo_args));
  if (through_sudo)
    co_return through_sudo;
  // Both errors are kept, since the direct one often says more than sudo's refusal.
  co_return std::unexpected(qv_base::ErrorChain(direct.error()
                                                    .with_causes()
                                                    .append("; sudo fallback failed: ")
                                                    .append(through_sudo.error().with_causes())));
}

}  // namespace qv_fs_snapshots_daemon::operations
