/*
 * Prepares text for tmux's command line and builds the process command. Callers format-escape the
 * arguments that tmux expands as formats; tmux_command() then guards every argument's final
 * semicolon itself, so callers must not do that beforehand.
 */
#include "qv_mux/tmux_command_line.hpp"

#include <algorithm>

#include "qv_base/try.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/tmux_server.hpp"

namespace qv_mux::tmux {

std::string tmux_format_literal(std::string_view text) {
  std::string literal;
  literal.reserve(text.size());
  while (!text.empty()) {
    const std::size_t hashes = std::min(text.find_first_not_of('#'), text.size());
    // A text ending in hashes finds no other character, so npos is cut to the remaining length.
    if (hashes == 0) {
      literal += text.front();
      text.remove_prefix(1);
      continue;
    }
    // tmux hands on a run of "#" before "[" as it is, for the status line
    // to read as a style; every other "##" it makes "#".
    const bool before_style = hashes < text.size() && text[hashes] == '[';
    // "a#b" becomes "a##b", while "#[x" stays "#[x".
    literal.append(before_style ? hashes : 2 * hashes, '#');
    text.remove_prefix(hashes);
  }
  return literal;
}

std::string tmux_command_argument(std::string_view argument) {
  if (!argument.ends_with(';'))
    return std::string(argument);
  // tmux reads a final ";" as the end of a command, so "ls;" becomes "ls\;".
  argument.remove_suffix(1);
  return std::string(argument) + "\\;";
}

qv_mux_core::MuxResult<qv_proc_contain::Command> tmux_command(std::string_view socket,
                                                              std::span<const std::string> args) {
  QV_TRY(utils::check_arguments_whole("tmux", args, redact_tmux_args(args)));
  qv_proc_contain::Command command("tmux");
  command.arg("-L").arg(std::string(socket));
  for (const std::string& arg : args)
    command.arg(tmux_command_argument(arg));
  return command;
}

}  // namespace qv_mux::tmux
