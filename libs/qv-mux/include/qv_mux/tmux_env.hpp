#pragma once
// How the tmux backend hands environment variables to a new pane. A small
// list goes on tmux's command line, one "-e NAME=value" per variable; a list
// too long for that is written into a launcher script that exports it and
// then starts the pane's shell, and the pane runs "sh <script>".
//
// The measure of a list is the sum over its variables of name length +
// value length + 5 bytes; up to kInlineEnvLimit goes inline.
//
//   if (env_measure(env) <= kInlineEnvLimit) push_tmux_inline_env_args(args, env);
//   else args.push_back(launcher_command(QV_TRY(write_env_launcher_script(env, cmd))));

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux/command_text.hpp"
#include "qv_mux_core/mux_error.hpp"
#include "qv_mux_core/types.hpp"

namespace qv_mux::tmux {

inline constexpr std::size_t kInlineEnvLimit = 1536;

[[nodiscard]] std::size_t env_measure(std::span<const qv_mux_core::EnvVar> env) noexcept;

// Appends "-e" and "NAME=value" for each variable, in order, unquoted.
void push_tmux_inline_env_args(std::vector<std::string>& args,
                               std::span<const qv_mux_core::EnvVar> env);

// Writes a launcher script into the temporary directory and answers its
// path. The script is created new (never through a link, never over an
// existing file) under an unpredictable name "qv-env-<pid>-<random>.sh",
// readable by this user only (0700). It removes itself before it starts the
// shell (and on any earlier exit), exports each variable, and then either
// runs `command` through "<shell> -lc" with remain-on-exit set on its pane,
// or starts "<shell>". The shell is the value of the first SHELL in `env`,
// else this process's SHELL, else /bin/sh.
//
// Fails with ConfigurationError when a name is not a shell identifier (no
// file is written), or with Io when the file cannot be made or written (a
// partly written file is removed).
[[nodiscard]] std::expected<std::filesystem::path, qv_mux_core::MuxError> write_env_launcher_script(
    std::span<const qv_mux_core::EnvVar> env, std::optional<std::string_view> command);

// The pane command that runs a launcher script: "sh <path>", the path
// written as one shell word.
[[nodiscard]] std::string launcher_command(const std::filesystem::path& script);

// Single-quoted shell words, as the backends share them (command_text.hpp).
using utils::shell_single_quote;

}  // namespace qv_mux::tmux
