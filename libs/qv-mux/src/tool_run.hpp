#pragma once
// One logged run of a backend's tool for the Vim, Neovim, Emacs and Windows
// Terminal backends ("vim", "nvim", "emacsclient", "wt"): started with the
// arguments as they are (no shell), standard input empty, waited for however
// long it takes.

#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::utils {

struct ToolRun {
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
[[nodiscard]] qv_mux_core::MuxResult<std::string> run_tool(std::string_view target, ToolRun run);

}  // namespace qv_mux::utils
