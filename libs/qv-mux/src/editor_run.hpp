#pragma once
// One run of an editor's program for the Vim, Neovim and Emacs backends
// ("vim", "nvim", "emacsclient"): started with the arguments as they are (no
// shell), standard input empty, waited for however long it takes.

#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::utils {

struct EditorRun {
  std::string_view program;
  std::vector<std::string> arguments;
  // What the debug log shows of the arguments: a script may carry a
  // command, and a command may carry a credential.
  std::string shown_arguments;
};

// The standard output, decoded and trimmed of white space at both ends.
// Failures, each also logged as an error under `target`: Other "Failed to
// execute <program>: <error>" when the program cannot be started or waited
// for; CommandFailed "<program> command failed: <standard error>" (decoded,
// untrimmed) when it exits with another status than 0.
[[nodiscard]] qv_mux_core::MuxResult<std::string> run_editor(std::string_view target,
                                                             EditorRun run);

// "qv-task-<pid>": the title of a window opened without one.
[[nodiscard]] std::string default_task_title();

}  // namespace qv_mux::utils
