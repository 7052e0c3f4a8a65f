/*
 * Carries environment variables into a new tmux pane, either as inline "-e" arguments or through a
 * shell script that exports them. hand_over_env() measures the list and picks the way; the caller
 * then places inline_args among the options and lets push_pane_command() add the final command. A
 * script file belongs to its LauncherScript, whose destructor deletes it unless hand_off() was
 * called first. The caller therefore calls hand_off() only after tmux has accepted the command
 * line.
 */
#include "qv_mux/tmux_env.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <system_error>

#include "exclusive_file.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/tmux_command_line.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_platform::HostCalls;
using qv_platform::HostError;

constexpr std::size_t kPerVariableOverhead = 5;
constexpr ::mode_t kScriptMode = 0700;

// The system code decides the error kind, while the message is the host error's own text.
MuxError io_failure(const HostError& error) {
  const std::error_code code(error.code, std::system_category());
  return MuxError::io(qv_base::IoError(qv_base::io_error_kind_of(code), error.text()));
}

// The shell the script ends in: the list's own SHELL, else ours, else sh.
std::string launcher_shell(std::span<const EnvVar> env) {
  const auto own = std::ranges::find(env, std::string_view("SHELL"), &EnvVar::first);
  if (own != env.end())
    return own->second;
  // Reached only when the list names no SHELL of its own.
  return std::string(utils::present_env("SHELL").value_or("/bin/sh"));
}

// The lines run in order: trap, exports, self-removal, then exec. The exports must precede exec,
// because the final shell inherits them from this process.
std::string script_text(const std::filesystem::path& path, std::span<const EnvVar> env,
                        std::optional<std::string_view> command) {
  // The path is quoted here, and the whole command is quoted once more as the argument of trap, so
  // a space or quote in the path survives both readings.
  const std::string remove_self = "rm -f " + shell_single_quote(path.string());
  std::string text = "#!/bin/sh\n# Quorvel environment launcher (auto-generated)\n";
  // The trap covers an early exit; the script also removes itself before
  // exec, since a shell that execs never runs its EXIT trap.
  text += "trap " + shell_single_quote(remove_self) + " EXIT\n";
  for (const auto& [name, value] : env)
    text += "export " + name + "=" + shell_single_quote(value) + "\n";
  // The running sh keeps its open file, so the lines after the removal are still read.
  text += remove_self + "\n";
  const std::string shell = shell_single_quote(launcher_shell(env));
  if (command) {
    // Only a pane with a command gets this line; a plain interactive shell is started without it.
    text += std::string(words::kRemainOnExit) + "\n";
    text += "exec " + shell + " -lc " + shell_single_quote(*command) + "\n";
  } else {
    text += "exec " + shell + "\n";
  }
  return text;
}

// A name no other process can have guessed in advance.
std::string unpredictable_name(::pid_t pid) {
  std::random_device entropy;
  // Two 32-bit draws fill the 64 bits that the sixteen hex digits below spell out.
  const std::uint64_t random =
      (static_cast<std::uint64_t>(entropy()) << 32) | static_cast<std::uint64_t>(entropy());
  std::array<char, 16> hex;
  hex.fill('0');
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), random, 16).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  // to_chars writes no leading zeros, so the digits are set against the right end of the
  // zero-filled array: 0x2a gives fourteen zeros and "2a". Sixteen digits hold the largest 64-bit
  // value, so the conversion cannot run out of room.
  std::copy(digits.data(), end, hex.data() + hex.size() - length);
  return "qv-env-" + std::to_string(pid) + "-" + std::string(hex.data(), hex.size()) + ".sh";
}

// Creates a new file for the script: never through a link, never over an
// existing file, and readable by this user only from the start.
std::expected<std::pair<std::filesystem::path, qv_base::UniqueFd>, MuxError> create_script_file(
    HostCalls& host) {
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error)
    return std::unexpected(MuxError::io(qv_base::IoError::from_os(error)));
  const auto pid = host.getpid();
  if (!pid)
    return std::unexpected(io_failure(pid.error()));
  // The name is passed as a callable, so each call draws a fresh random part while the pid stays
  // the same.
  auto file = utils::create_exclusive_file(
      host, dir, [&] { return unpredictable_name(*pid); }, kScriptMode);
  if (!file)
    return std::unexpected(io_failure(file.error()));
  return std::pair(std::move(file->path), std::move(file->fd));
}

}  // namespace

// Counts the bytes of names and values plus a fixed charge per variable: A=1 alone measures 1 + 1
// + 5 = 7. The result is compared with kInlineEnvLimit and also appears in messages about a failed
// script.
std::size_t env_measure(std::span<const EnvVar> env) noexcept {
  std::size_t measure = 0;
  for (const auto& [name, value] : env)
    measure += name.size() + value.size() + kPerVariableOverhead;
  return measure;
}

// Each variable becomes two arguments, "-e" and "NAME=value". No shell reads them, so the value is
// not quoted, unlike in the script.
void push_tmux_inline_env_args(std::vector<std::string>& args, std::span<const EnvVar> env) {
  for (const auto& [name, value] : env) {
    args.emplace_back("-e");
    args.push_back(name + "=" + value);
  }
}

std::expected<std::filesystem::path, MuxError> write_env_launcher_script(
    std::span<const EnvVar> env, std::optional<std::string_view> command) {
  // The names go into the script unquoted: only shell identifiers may.
  for (const auto& [name, value] : env)
    QV_TRY(utils::check_env_var_name(name));

  // Every name has passed by now, so a refused name leaves no file behind.
  HostCalls& host = *qv_platform::posix_host_calls();
  auto [path, fd] = QV_TRY(create_script_file(host));
  // The text can only be made once the file exists, because the script contains its own path to
  // remove itself.
  if (auto written = host.write_all(fd.get(), script_text(path, env, command)); !written) {
    // A partial script still holds values: it must not stay behind.
    (void)host.unlink(path);
    return std::unexpected(io_failure(written.error()));
  }
  // The creation mode is narrowed by the umask; the script must stay
  // executable by its owner whatever the umask.
  (void)host.fchmod(fd.get(), kScriptMode);
  QV_DEBUG(kTarget, "Wrote env launcher script for tmux session", {"path", path.string()});
  return path;
}

// The path is escaped because tmux takes the pane command as one string for a shell to parse.
std::string launcher_command(const std::filesystem::path& script) {
  return "sh " + qv_core::agent_executor::AgentExecutor::shell_escape(script.string());
}

namespace internal {

// An empty path_ means the script was moved from or handed off, so there is nothing to delete.
LauncherScript::~LauncherScript() {
  if (path_)
    (void)qv_platform::posix_host_calls()->unlink(*path_);
}

// After hand_off() this is an empty string, so the command must be read before it.
std::string LauncherScript::command() const {
  return path_ ? launcher_command(*path_) : std::string();
}

qv_mux_core::MuxResult<EnvHandover> hand_over_env(std::optional<std::span<const EnvVar>> env,
                                                  std::optional<std::string_view> command) {
  EnvHandover handover;
  // A missing list and an empty one are alike: no arguments, no script, and a measure of zero.
  if (!env || env->empty())
    return handover;
  handover.measure = env_measure(*env);
  // The limit itself still goes inline; one byte more needs a script.
  if (handover.measure <= kInlineEnvLimit) {
    push_tmux_inline_env_args(handover.inline_args, *env);
    return handover;
  }
  auto script = write_env_launcher_script(*env, command);
  if (script) {
    // From here the handover owns the file, and dropping it on an early return deletes the script.
    handover.script.emplace(std::move(*script));
  } else if (script.error().kind() == MuxError::Kind::ConfigurationError) {
    return std::unexpected(std::move(script).error());
  } else {
    // An input or output failure is not fatal here: split_pane() and open_window() go on without
    // the environment, while respawn_pane() turns it into an error.
    handover.script_failure = std::move(script).error();
  }
  return handover;
}

void push_pane_command(std::vector<std::string>& args, const EnvHandover& env,
                       std::optional<std::string_view> command,
                       std::string_view script_failure_warning) {
  if (env.script_failure) {
    QV_WARN(kTarget, script_failure_warning, {"env_bytes", env.measure},
            {"error", env.script_failure->to_string()});
  }
  if (env.script) {
    // The script already contains the command, so `command` must not be appended as well.
    args.push_back(env.script->command());
  } else if (command) {
    args.push_back(wrapped_start_command(*command));
  }
}

std::string wrapped_start_command(std::string_view command) {
  return std::string(words::kRemainOnExit) + "; " + std::string(command);
}

std::string directory_argument(const std::filesystem::path& dir) {
  // A directory "/a#b" is passed as "/a##b", which the format expansion turns back into "/a#b".
  return tmux_format_literal(qv_base::utf8_lossy(dir.native()));
}

}  // namespace internal
}  // namespace qv_mux::tmux
