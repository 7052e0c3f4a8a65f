#pragma once
// How agent panes look on tmux: a terminal type with background-colour erase
// where the system knows it, and the dressing of task windows and panes.
//
//   const std::string command = wrap_command_with_tmux_term_bce("exec claude");
//   best_effort_rename_tmux_window(window, "Fix login [T-17]");
//   best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", task_id);
//
// The best_effort_ helpers run "tmux -L <resolve_tmux_socket()> ..." to its
// end, without a deadline, on this process's standard streams, and ignore
// every failure, a missing tmux included: dressing never stops a launch.
// Names, titles and option values reach tmux as they are, whatever "#",
// "#(...)" or final ";" they hold (see qv_mux/tmux_command_line.hpp); a text
// holding a NUL byte, which no command line carries, is not sent at all.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/types.hpp"

namespace qv_tui_multiplexer::session_launcher {

// "env TERM=screen-256color-bce <command>" when one of
// terminfo_search_dirs() holds "s/screen-256color-bce" (any file type,
// links followed), else `command` unchanged.
[[nodiscard]] std::string wrap_command_with_tmux_term_bce(std::string_view command);
// The same, looking only in `search_dirs`.
[[nodiscard]] std::string wrap_command_with_tmux_term_bce(
    std::string_view command, std::span<const std::filesystem::path> search_dirs);

// Where the terminfo entry is looked for, in order: TERMINFO (when set and
// not empty), each entry of TERMINFO_DIRS (split at ":", trimmed, empty ones
// skipped), "/etc/terminfo", "/usr/share/terminfo", "/lib/terminfo",
// "/usr/lib/terminfo".
[[nodiscard]] std::vector<std::filesystem::path> terminfo_search_dirs();

// Names `window` after the first 40 characters of `name`, with ":" and "."
// (which tmux reads as target separators) turned into "_".
void best_effort_rename_tmux_window(const qv_mux_core::WindowId& window, std::string_view name);
void best_effort_set_tmux_pane_title(const qv_mux_core::PaneId& pane, std::string_view title);
// Turns the mouse on for the window's session (the identifier up to its
// first ":", when that is not empty) and keeps 200000 lines of history.
void best_effort_enable_tmux_window_mouse(const qv_mux_core::WindowId& window);
void best_effort_set_tmux_pane_user_option(const qv_mux_core::PaneId& pane, std::string_view key,
                                           std::string_view value);
// Sets the window's style and active style to "bg=colour238".
void best_effort_set_tmux_window_background(const qv_mux_core::WindowId& window);
// Keeps the pane open after its command ends.
void best_effort_set_tmux_pane_remain_on_exit(const qv_mux_core::PaneId& pane);
// Turns off "automatic-rename" and "allow-rename", so the name stays.
void best_effort_disable_tmux_window_auto_rename(const qv_mux_core::WindowId& window);

}  // namespace qv_tui_multiplexer::session_launcher
