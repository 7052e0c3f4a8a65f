#pragma once
// Where the daemon runs the tools its operations are made of (`zfs`,
// `btrfs`, `chown`): the child's output is captured whole, its end judged
// and the run logged.
//
//   CommandRunner runner;
//   auto output = co_await runner.run_privileged_command("btrfs", {"subvolume", "show", path});
//   if (!output) return error_reply(output.error());   // the tool's own standard error
//
// The child inherits the daemon's environment, working directory and
// standard input; standard output and standard error are read through pipes
// to their end, with no time or size limit. A request abandoned while it
// waits does not kill the child: it runs to its end.
//
// As root, a bare program name resolves only through absolute PATH entries
// that are directories owned by root and writable by nobody else, and the
// absolute result is run: a directory another user can write to never
// supplies a tool the daemon runs as root.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// What a successful run produced.
struct CommandOutput {
  std::string standard_output;
  std::string standard_error;
  int wait_status = 0;  // raw, as waitpid stores it
};

// The output, or why not: "Failed to execute command '{program}'" caused by
// the os error when the child could not be started or waited for, else the
// child's standard error decoded lossily and trimmed (possibly empty).
using CommandResult = std::expected<CommandOutput, qv_base::ErrorChain>;

class CommandRunner {
 public:
  // Reads the daemon's effective user id; consulted before every command.
  using EffectiveUid = std::function<::uid_t()>;

  // `effective_uid` defaults to asking `host`.
  explicit CommandRunner(
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls(),
      EffectiveUid effective_uid = {});

  // Runs the command once. Success is an exit with code 0; another exit code
  // and an end by a signal are failures.
  [[nodiscard]] asio::awaitable<CommandResult> run_command(std::string program,
                                                           std::vector<std::string> args) const;

  // As root: run_command once. Otherwise a failed run is retried as
  // `sudo -n program args...`; when that fails too the error is
  // "{direct error}; sudo fallback failed: {sudo error}".
  [[nodiscard]] asio::awaitable<CommandResult> run_privileged_command(
      std::string program, std::vector<std::string> args) const;

  // Runs the command once and hands back how it ended, whatever that was:
  // the output with the raw wait status, or the error that kept the child
  // from starting or being waited for. Logs nothing and judges nothing, for
  // a caller that words every outcome itself.
  [[nodiscard]] asio::awaitable<std::expected<CommandOutput, std::error_code>> run_to_end(
      std::string program, std::vector<std::string> args) const;

  // As run_to_end, with standard input a pipe too: `input` is written to it
  // whole, then it is closed. A write that fails, or accepts nothing, is the
  // result (once the child has been waited for), whatever the child did.
  [[nodiscard]] asio::awaitable<std::expected<CommandOutput, std::error_code>>
  run_to_end_with_input(std::string program, std::vector<std::string> args,
                        std::string input) const;

  // The daemon's effective user id as the runner sees it.
  [[nodiscard]] ::uid_t effective_uid() const { return effective_uid_(); }

  // The door the runner and the operations built on it use.
  [[nodiscard]] qv_platform::HostCalls& host() const noexcept { return *host_; }
  [[nodiscard]] const std::shared_ptr<qv_platform::HostCalls>& host_handle() const noexcept {
    return host_;
  }

 private:
  std::shared_ptr<qv_platform::HostCalls> host_;
  EffectiveUid effective_uid_;
};

// The program a run starts. A name holding "/" and any name run by another
// user than root come back unchanged (the child's PATH lookup applies). As
// root (`as_root`) the first executable regular file `name` in an absolute
// entry of `search_path` (a PATH value) that is a root-owned directory
// without group or other write access; ENOENT when none qualifies.
[[nodiscard]] std::expected<std::string, std::error_code> resolve_program(
    std::string_view program, bool as_root, std::string_view search_path,
    qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::operations
