#pragma once
// Command-line texts of the multiplexer backends: the form of a command that
// logs and error messages show, the check that every argument fits a
// command line, and the env wrapper that gives a new pane this process's
// search path and extra variables.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_mux_core/mux_error.hpp"
#include "qv_mux_core/types.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::utils {

// The program in quoted debug form, a space, and the arguments as a quoted
// list; bytes that are not UTF-8 show as U+FFFD:
//
//   "tmux" ["-L", "quorvel", "list-sessions"]
//
// Environment changes and the working directory never appear. An argument
// of at least 9 bytes that begins with "env PATH=" (a wrapped command, see
// below) loses its assignments: "env PATH=$PATH " and everything from its
// first " bash " on, or "env PATH=$PATH bash -c '...'" when it has none.
[[nodiscard]] std::string sanitize_command_for_logging(const qv_proc_contain::Command& command);

// Nothing when every argument can reach a program whole. A command line
// ends each argument at its first NUL byte, so a text holding one would
// arrive cut short: the first such argument fails with ConfigurationError
// "{program} cannot take {argument}: a command-line argument ends at its
// first NUL byte", the argument in quoted debug form as `shown` (the
// arguments as logs may show them, one for one) writes it.
[[nodiscard]] std::expected<void, qv_mux_core::MuxError> check_arguments_whole(
    std::string_view program, std::span<const std::string> arguments,
    std::span<const std::string> shown);

// Nothing when `name` is a shell identifier ([A-Za-z_][A-Za-z0-9_]*), the
// only names a generated shell line may assign to; otherwise
// ConfigurationError naming it.
[[nodiscard]] std::expected<void, qv_mux_core::MuxError> check_env_var_name(std::string_view name);

// `text` as one single-quoted shell word, every "'" written as '\'':
// shell_single_quote("it's") == "'it'\\''s'", shell_single_quote("") == "''".
[[nodiscard]] std::string shell_single_quote(std::string_view text);

// The shell line "env PATH=<path> <name>=<value>... bash -c <command>" for
// backends that cannot hand an environment to a new pane. <path> is this
// process's PATH (empty when unset or not UTF-8); the path, each value and
// the command are written as single shell words, so that no quote, space or
// "$" in them changes what runs:
//
//   build_env_wrapped_command("echo hi", {{"A", "1"}})
//       == "env PATH='/usr/bin:/opt/my tools' A=1 bash -c 'echo hi'"
//
// A name that is not a shell identifier ([A-Za-z_][A-Za-z0-9_]*) fails with
// ConfigurationError naming it.
[[nodiscard]] std::expected<std::string, qv_mux_core::MuxError> build_env_wrapped_command(
    std::string_view command, std::optional<std::span<const qv_mux_core::EnvVar>> env);

}  // namespace qv_mux::utils
