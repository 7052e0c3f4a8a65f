/*
 * Answers which identifier a backend has and which operations it refuses, all from constant
 * tables. Each row of the main table pairs an identifier with a view of that backend's refusal
 * list, and the three public functions reach it through one lookup by enum value. Everything
 * returned points at string literals, so the texts satisfy MuxError's demand that a fixed text
 * live as long as the program.
 */
#include "qv_mux_core/backends.hpp"

#include <array>
#include <span>

namespace qv_mux_core {
namespace {

// One refused operation and its full sentence; an operation with no entry counts as not refused.
struct Refusal {
  Operation operation;
  std::string_view text;
};

struct Backend {
  std::string_view id;
  // Views one of the constant arrays below; empty for a backend that refuses nothing outright.
  std::span<const Refusal> refusals;
};

// Shorter than the Vim and Neovim lists: focusing and listing windows are absent, so
// fixed_refusal_text gives nothing for them.
constexpr std::array<Refusal, 2> kEmacsRefusals{{
    {Operation::FocusPane, "Emacs pane focusing requires window-specific implementation"},
    {Operation::ListPanes, "Emacs pane listing requires advanced Elisp integration"},
}};

constexpr std::array<Refusal, 7> kGhosttyRefusals{{
    {Operation::SplitPane, "Ghostty split-pane functionality is not yet available in CLI"},
    {Operation::RunCommand, "Ghostty programmatic command execution is not yet available"},
    {Operation::SendText, "Ghostty does not support sending text to panes yet"},
    {Operation::FocusWindow, "Ghostty programmatic window focusing is not available"},
    {Operation::FocusPane, "Ghostty pane focusing is not available without splits"},
    {Operation::ListWindows, "Ghostty does not support listing windows"},
    {Operation::ListPanes, "Ghostty does not support listing panes"},
}};

// Unlike the Ghostty list, this one leaves out SplitPane.
constexpr std::array<Refusal, 6> kWindowsTerminalRefusals{{
    {Operation::RunCommand, "Windows Terminal does not support running commands in existing panes"},
    {Operation::SendText, "Windows Terminal does not support sending text to panes"},
    {Operation::FocusWindow, "Windows Terminal does not support programmatic window focusing"},
    {Operation::FocusPane, "Windows Terminal does not support programmatic pane focusing"},
    {Operation::ListWindows, "Windows Terminal does not support listing windows"},
    {Operation::ListPanes, "Windows Terminal does not support listing panes"},
}};

constexpr std::array<Refusal, 4> kVimRefusals{{
    {Operation::FocusWindow, "Vim tab focusing requires session-specific implementation"},
    {Operation::FocusPane, "Vim pane focusing requires window-specific implementation"},
    {Operation::ListWindows, "Vim window listing requires advanced RPC integration"},
    {Operation::ListPanes, "Vim pane listing requires advanced RPC integration"},
}};

constexpr std::array<Refusal, 4> kNeovimRefusals{{
    {Operation::FocusWindow, "Neovim tab focusing requires session-specific implementation"},
    {Operation::FocusPane, "Neovim pane focusing requires window-specific implementation"},
    {Operation::ListWindows, "Neovim window listing requires RPC integration"},
    {Operation::ListPanes, "Neovim pane listing requires RPC integration"},
}};

// In the order of BackendKind.
constexpr std::array<Backend, 11> kBackends{{
    {"tmux", {}},
    {"iterm2", {}},
    {"kitty", {}},
    {"wezterm", {}},
    {"zellij", {}},
    {"screen", {}},
    {"windows-terminal", kWindowsTerminalRefusals},
    {"ghostty", kGhosttyRefusals},
    {"vim", kVimRefusals},
    {"neovim", kNeovimRefusals},
    {"emacs", kEmacsRefusals},
}};

// The enum value is the index and is not checked, so a new BackendKind needs its row at the same
// position: WindowsTerminal is 6 and reads the seventh row.
const Backend& entry_of(BackendKind backend) {
  return kBackends[static_cast<std::size_t>(backend)];
}

}  // namespace

std::string_view backend_id(BackendKind backend) noexcept {
  return entry_of(backend).id;
}

std::optional<std::string_view> fixed_refusal_text(BackendKind backend,
                                                   Operation operation) noexcept {
  // The first match wins, so a second entry for the same operation would never be seen. An empty
  // list skips the loop and gives nullopt.
  for (const Refusal& refusal : entry_of(backend).refusals) {
    if (refusal.operation == operation)
      return refusal.text;
  }
  return std::nullopt;
}

// Never fails to produce an error: Ghostty with SendText carries the table's sentence, while Tmux
// with SendText falls back to "tmux" and displays as "multiplexer not available: tmux".
MuxError fixed_refusal(BackendKind backend, Operation operation) noexcept {
  return MuxError::not_available(
      fixed_refusal_text(backend, operation).value_or(backend_id(backend)));
}

}  // namespace qv_mux_core
