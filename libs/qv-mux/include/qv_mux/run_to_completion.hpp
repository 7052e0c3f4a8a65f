#pragma once
// One run of a tool that is waited for however long it takes: the WezTerm,
// Windows Terminal, Ghostty, Vim, Neovim and Emacs backends run their
// commands this way, with no deadline.
//
//   const auto run = run_to_completion(std::move(Command("emacsclient").arg("-e").arg(form)));
//   if (!run) return MuxError::other("Failed to execute emacsclient: " +
//                                    run.error().with_causes());
//   if (!run->succeeded) return MuxError::command_failed("emacsclient command failed: " +
//   run->err);
//
// The child gets standard input on the null device and a process group of
// its own; both outputs are read to their ends.

#include <expected>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::utils {

// A finished run, both streams decoded as UTF-8 (invalid bytes replaced),
// untrimmed.
struct CompletedRun {
  bool succeeded = false;  // exited with status 0
  std::string out;
  std::string err;
};

// Runs `command` to its end. The error is the operating system's text when
// the tool cannot be started ("No such file or directory (os error 2)"), or
// the runner's text when waiting for it fails.
[[nodiscard]] std::expected<CompletedRun, qv_base::ErrorChain> run_to_completion(
    qv_proc_contain::Command command);

}  // namespace qv_mux::utils
