#pragma once
// Which terminal multiplexers, terminal emulators and editors with terminal
// buffers this process runs inside, told from the environment variables those
// tools set for their children. Nothing here runs a tool or reads a file.
//
// A variable counts only when it is present: set, and valid UTF-8 (an empty
// value counts). Comparisons are exact and case-sensitive, on bytes.
//
//   // inside tmux inside kitty:
//   detect_terminal_environments()
//       == {TerminalKind::Kitty, MultiplexerKind::Tmux}
//
// The probes only read the environment and may run on any thread, but do not
// guard against another thread changing it meanwhile.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv_mux::detection {

enum class MultiplexerKind : std::uint8_t { Tmux, Zellij, Screen };

// Terminal emulators and editors with terminal buffers alike.
enum class TerminalKind : std::uint8_t {
  Kitty,
  ITerm2,
  WezTerm,
  Tilix,
  WindowsTerminal,
  Ghostty,
  Neovim,
  Vim,
  Emacs,
};

// One detected environment: Multiplexer(kind) or Terminal(kind).
using TerminalEnvironment = std::variant<MultiplexerKind, TerminalKind>;

// "Multiplexer(Tmux)", "Terminal(WezTerm)".
[[nodiscard]] std::string debug_string(TerminalEnvironment environment);

// Each probe reads its variables in this order and stops at the first that
// decides.
[[nodiscard]] bool is_in_tmux();    // TMUX, else TMUX_PANE present
[[nodiscard]] bool is_in_zellij();  // ZELLIJ, else ZELLIJ_SESSION_NAME present
[[nodiscard]] bool is_in_screen();  // STY, else WINDOW present
// VIMRUNTIME containing "/nvim/runtime", else NVIM, else NVIM_LISTEN_ADDRESS
// present.
[[nodiscard]] bool is_in_neovim();
// VIMRUNTIME present and without "/nvim/".
[[nodiscard]] bool is_in_vim();
// KITTY_PID, else KITTY_WINDOW_ID present, else TERM beginning with
// "xterm-kitty".
[[nodiscard]] bool is_in_kitty();
// TERM_PROGRAM "iTerm.app", else ITERM_SESSION_ID present, else LC_TERMINAL
// "iTerm2".
[[nodiscard]] bool is_in_iterm2();
// TERM_PROGRAM "WezTerm", else WEZTERM_PANE, WEZTERM_EXECUTABLE or
// WEZTERM_SOCKET present.
[[nodiscard]] bool is_in_wezterm();
// WT_SESSION, else WT_PROFILE_ID present.
[[nodiscard]] bool is_in_windows_terminal();

// Every environment recognised, each at most once. Multiplexers are appended
// in the order tmux, zellij, GNU Screen; then editors and terminals are each
// put in front of the list in the order Emacs (INSIDE_EMACS), Neovim, Vim,
// kitty, iTerm2, WezTerm, Tilix (TILIX_ID), Windows Terminal, Ghostty
// (GHOSTTY_RESOURCES_DIR). With everything detected:
//
//   Ghostty, WindowsTerminal, Tilix, WezTerm, ITerm2, Kitty, Vim, Neovim,
//   Emacs, Tmux, Zellij, Screen
//
// except that WezTerm and iTerm2 change places when TERM_PROGRAM is
// "WezTerm". A consumer walking from the end meets the innermost tool first.
[[nodiscard]] std::vector<TerminalEnvironment> detect_terminal_environments();

}  // namespace qv_mux::detection
