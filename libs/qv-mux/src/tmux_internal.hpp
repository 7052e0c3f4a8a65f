#pragma once
// What the sources of the tmux backend share and callers need not see.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_mux/timed_command.hpp"
#include "qv_mux/tmux_server.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::tmux::internal {

inline constexpr std::string_view kTarget = "qv_mux::tmux";

// Runs tmux_command(socket, args) through the timed runner, without
// logging or interpreting the outcome; an argument holding a NUL byte is a
// Spawn error of kind InvalidInput, and nothing runs. The command text of an
// error names the arguments as redact_tmux_args() shows them.
[[nodiscard]] std::expected<utils::CommandOutput, utils::TimedCommandError> run_tmux(
    std::string_view socket, std::span<const std::string> args,
    std::uint64_t timeout_secs = tmux_command_timeout());

// Whether the command exited with status 0.
[[nodiscard]] inline bool succeeded(const utils::CommandOutput& output) noexcept {
  return output.status == 0;
}

// run_tmux_command() with the output as tmux wrote it, for readers to whom
// white space at its end is data.
[[nodiscard]] qv_mux_core::MuxResult<std::string> run_tmux_command_untrimmed(
    std::string_view socket, std::span<const std::string> args);

// Whether "has-session -t <session>" ran and succeeded.
[[nodiscard]] bool has_session(std::string_view socket, std::string_view session);

// Runs a "new-session" line; when it fails saying the server is dead, logs
// `stale_warning`, removes dead sockets and runs it once more.
[[nodiscard]] qv_mux_core::MuxResult<std::string> create_session(
    std::string_view socket, std::span<const std::string> new_session,
    std::string_view stale_warning);

// A launcher script on its way to a pane. Until the pane has it the file is
// ours to remove: when tmux refuses the command, the values in it must not
// stay behind. Once handed off, the script removes itself when it runs.
class LauncherScript {
 public:
  explicit LauncherScript(std::filesystem::path path) : path_(std::move(path)) {}
  LauncherScript(LauncherScript&& other) noexcept
      : path_(std::exchange(other.path_, std::nullopt)) {}
  LauncherScript& operator=(LauncherScript&&) = delete;
  LauncherScript(const LauncherScript&) = delete;
  LauncherScript& operator=(const LauncherScript&) = delete;
  ~LauncherScript();

  // "sh <path>", what the pane runs.
  [[nodiscard]] std::string command() const;
  // The pane took the script over.
  void hand_off() noexcept { path_.reset(); }

 private:
  std::optional<std::filesystem::path> path_;
};

// How a new pane gets its environment: inline "-e" arguments when the list
// is small, else a launcher script.
struct EnvHandover {
  std::vector<std::string> inline_args;
  std::optional<LauncherScript> script;
  // Why the script could not be written; the caller decides what then.
  std::optional<qv_mux_core::MuxError> script_failure;
  std::size_t measure = 0;
};

// Prepares the hand-over of `env` to a pane that runs `command` (nothing
// for a plain shell). Fails only when a name cannot go into a script.
[[nodiscard]] qv_mux_core::MuxResult<EnvHandover> hand_over_env(
    std::optional<std::span<const qv_mux_core::EnvVar>> env,
    std::optional<std::string_view> command);

// Appends the command of a new pane: the launcher script when there is one,
// else `command` wrapped by wrapped_start_command(), else nothing (tmux's
// default shell). A script that could not be written is logged as
// `script_failure_warning` and the pane starts without the environment.
void push_pane_command(std::vector<std::string>& args, const EnvHandover& env,
                       std::optional<std::string_view> command,
                       std::string_view script_failure_warning);

// The pane command for `command` handed to tmux directly: it keeps the pane
// open after the command ends.
[[nodiscard]] std::string wrapped_start_command(std::string_view command);

// A working directory as tmux takes it after "-c": lossily decoded, and
// written for tmux's format expansion, which "-c" goes through.
[[nodiscard]] std::string directory_argument(const std::filesystem::path& dir);

}  // namespace qv_mux::tmux::internal
