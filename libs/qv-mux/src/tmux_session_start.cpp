// start_session: a named session on the backend's server, its first command,
// and the user's terminal attached to it until the user detaches.

#include <unistd.h>

#include <string>
#include <system_error>

#include "qv_base/try.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/foreground_command.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_mux/tmux_command_line.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::WindowOptions;

// The "new-session" line of a session whose first window gets `options`'
// directory and environment. `command` is typed in later, never part of it.
MuxResult<std::vector<std::string>> new_session_args(
    std::string_view session_name, const WindowOptions& options,
    std::optional<internal::LauncherScript>& script) {
  // A detached session has no terminal to take its size from, so the size is given explicitly; the
  // default yields "-x 400 -y 300".
  const TerminalSize size = detached_session_size();
  std::vector<std::string> args = words::words(
      words::kNewSession,
      {tmux_format_literal(session_name), std::to_string(size.columns), std::to_string(size.rows)});
  if (options.cwd != nullptr) {
    args.emplace_back("-c");
    args.push_back(internal::directory_argument(*options.cwd));
  }
  internal::EnvHandover env = QV_TRY(internal::hand_over_env(options.env, std::nullopt));
  args.insert(args.end(), env.inline_args.begin(), env.inline_args.end());
  // Not fatal: the session is still created, only without the variables that could not be passed.
  if (env.script_failure) {
    QV_WARN(kTarget,
            "Failed to write env launcher script; env vars (" + std::to_string(env.measure) +
                " bytes) exceed tmux inline limit and cannot be passed",
            {"error", env.script_failure->to_string()});
  }
  // The launcher command must come last, because tmux reads what follows the options as the shell
  // command of the first window. The script itself moves to the caller, which has to keep it until
  // tmux has accepted the session.
  if (env.script) {
    args.push_back(env.script->command());
    script.emplace(std::move(*env.script));
  }
  return args;
}

// Whether this process talks to a person: both standard input and output
// are terminals.
bool on_interactive_terminal() {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  // A failed isatty counts as "no terminal", so in doubt the session stays detached.
  return host.isatty(STDIN_FILENO).value_or(false) && host.isatty(STDOUT_FILENO).value_or(false);
}

// Runs "attach-session" on this process's terminal until the user detaches.
MuxResult<void> attach(std::string_view socket, std::string_view session_name) {
  QV_INFO(kTarget, "Attaching to tmux session (blocking until detach)", {"session", session_name});
  const qv_proc_contain::Command command =
      QV_TRY(tmux_command(socket, words::words(words::kAttachSession, {session_name})));
  // Run in the foreground and not through run_tmux_command, whose timeout would cut off a user who
  // stays attached for longer.
  const int status = QV_TRY(utils::run_in_foreground(command));
  if (status != 0) {
    QV_ERROR(kTarget, "tmux attach-session exited with non-zero status", {"status", status});
    return std::unexpected(MuxError::command_failed("tmux attach-session -t " +
                                                    std::string(session_name) + " failed"));
  }
  QV_INFO(kTarget, "Detached from tmux session", {"session", session_name});
  return {};
}

}  // namespace

// Inside tmux this only types the command into the named session. Otherwise it creates the session
// if it is missing, waits for it, types the command and attaches. `options` and `command` take
// effect only on a session created here: one that already exists keeps its directory and
// environment, and nothing is typed into it.
MuxResult<void> TmuxMultiplexer::start_session(std::string_view session_name,
                                               std::optional<std::string_view> command,
                                               const WindowOptions& options) const {
  QV_INFO(kTarget, "Starting tmux session", {"session", session_name});
  // tmux sets TMUX in its panes and refuses to attach from within one, so this branch neither
  // creates nor attaches. A failed send is only logged, and the call still succeeds.
  if (utils::present_env("TMUX")) {
    QV_INFO(kTarget, "Already inside a tmux session – running command directly");
    if (!command)
      return {};
    QV_DEBUG(kTarget, "Sending command to target session", {"session", session_name});
    if (auto sent =
            run_tmux_command(words::words(words::kSendKeysAndEnter, {session_name, *command}));
        !sent) {
      QV_WARN(kTarget,
              "Could not send command to target session (session may not exist); ignoring because "
              "we are already inside a tmux session",
              {"error", sent.error().to_string()});
    }
    return {};
  }

  // Done before the probe so that creation does not run into a leftover socket. A server that dies
  // after this point is covered by the cleanup and retry in create_session.
  cleanup_stale_tmux_sockets();
  if (internal::has_session(socket_name_, session_name)) {
    QV_INFO(kTarget, "Session already exists – will attach", {"session", session_name});
  } else {
    QV_INFO(kTarget, "Session does not exist – creating new detached session",
            {"session", session_name});
    std::optional<internal::LauncherScript> script;
    const std::vector<std::string> args = QV_TRY(new_session_args(session_name, options, script));
    QV_TRY(internal::create_session(
        socket_name_, args,
        "Detected stale tmux socket while creating session; cleaning up and retrying once"));
    // Reached only once tmux has accepted the session; on an early return above, `script` is
    // destroyed without being handed off.
    if (script)
      script->hand_off();
    // Keys sent before the server knows the session would be lost with an error, so the command
    // waits for this. On failure the session is left as it is, not killed.
    if (!wait_for_session_ready(socket_name_, session_name, *clock_)) {
      return std::unexpected(MuxError::command_failed("tmux session '" + std::string(session_name) +
                                                      "' was created but did not become ready"));
    }
    if (command) {
      QV_DEBUG(kTarget, "Sending initial command to session", {"session", session_name});
      // The trailing "C-m" of the line presses Enter. Unlike in the branch inside tmux, a failure
      // here is returned, since the session is known to exist.
      QV_TRY(run_tmux_command(words::words(words::kSendKeysAndEnter, {session_name, *command})));
    }
  }

  // Checked last, so that a caller without a terminal still gets a running session and success.
  if (!on_interactive_terminal()) {
    QV_INFO(kTarget,
            "Current process stdio is not an interactive terminal; leaving tmux session detached "
            "instead of attempting attach");
    return {};
  }
  return attach(socket_name_, session_name);
}

}  // namespace qv_mux::tmux
