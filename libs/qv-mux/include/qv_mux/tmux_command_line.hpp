#pragma once
// How a text reaches tmux as itself. tmux reads its command line in two ways
// that can change a text on the way:
//
// - every argument that ends in ";" ends a command there (a following word
//   starts the next command), unless the ";" has a backslash before it, in
//   which case the backslash goes and the ";" stays;
// - the arguments of some options are formats: "#{...}" is replaced by a
//   value, "#(...)" by the output of a shell command the server runs, "#S"
//   and its kin by values, and "##" by "#", except that a run of "#" before
//   "[" stays as it is (a style, which the status line reads when it draws
//   the text). tmux 3.3 expands the names of new windows and sessions
//   ("new-window -n", "new-session -s", "rename-window"), pane titles
//   ("select-pane -T") and working directories ("-c"); it leaves user
//   option values, "-e" assignments, pane commands and typed keys alone.
//
// So a title goes to tmux as
//
//   tmux_command(socket, {"rename-window", "-t", window, tmux_format_literal(title)})
//
// and the window is named the title, whatever "#", "#(...)" or final ";"
// the title holds.

#include <span>
#include <string>
#include <string_view>

#include "qv_mux_core/multiplexer.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::tmux {

// `text` for an argument that tmux expands as a format, so that tmux gives
// back exactly `text`: every "#" doubled, but for a run of "#" before "[",
// which tmux keeps as it is.
//
//   tmux_format_literal("#(touch P) ##") == "##(touch P) ####"
//   tmux_format_literal("#[fg=red] #")   == "#[fg=red] ##"
[[nodiscard]] std::string tmux_format_literal(std::string_view text);

// `argument` as tmux's command parser must see it to hand it on unchanged: a
// final ";" is written "\;"; any other argument comes back as it is.
//
//   tmux_command_argument("f;") == "f\\;"    tmux_command_argument("\\;") == "\\\\;"
[[nodiscard]] std::string tmux_command_argument(std::string_view argument);

// "tmux -L <socket> <args...>", each argument through
// tmux_command_argument(). An argument holding a NUL byte, which no command
// line carries, fails with ConfigurationError naming it as
// redact_tmux_args() shows it.
[[nodiscard]] qv_mux_core::MuxResult<qv_proc_contain::Command> tmux_command(
    std::string_view socket, std::span<const std::string> args);

}  // namespace qv_mux::tmux
