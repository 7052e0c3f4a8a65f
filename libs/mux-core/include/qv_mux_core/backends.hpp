#pragma once
// The backends of the multiplexer interface, their identifiers, and the
// operations some of them refuse outright because their tool offers no way to
// do them. One table in backends.cpp holds both, so a backend's identifier and
// its refusals are read from one place:
//
//   backend_id(BackendKind::WindowsTerminal)  == "windows-terminal"
//   fixed_refusal(BackendKind::Ghostty, Operation::SendText)
//       == MuxError::not_available("Ghostty does not support sending text to panes yet")

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv_mux_core/mux_error.hpp"

namespace qv_mux_core {

enum class BackendKind : std::uint8_t {
  Tmux,
  ITerm2,
  Kitty,
  WezTerm,
  Zellij,
  Screen,
  WindowsTerminal,
  Ghostty,
  Vim,
  Neovim,
  Emacs,
};

// The operations of Multiplexer, in the order of its table of operations.
enum class Operation : std::uint8_t {
  Id,
  IsAvailable,
  Version,
  OpenWindow,
  SplitPane,
  RunCommand,
  SendText,
  RespawnPane,
  FocusWindow,
  FocusPane,
  ListWindows,
  ListPanes,
  BalancePanes,
  TagPane,
  PaneMarkersReplaceWindowTitles,
  FindTaggedPanes,
  CurrentPane,
  CurrentWindow,
  StartSession,
};

// The backend's identifier, as Multiplexer::id() answers it and as the task
// manager records the host of a session: "tmux", "iterm2", "kitty",
// "wezterm", "zellij", "screen", "windows-terminal", "ghostty", "vim",
// "neovim", "emacs".
[[nodiscard]] std::string_view backend_id(BackendKind backend) noexcept;

// The sentence with which `backend` refuses `operation` without running
// anything, or nothing when the backend performs it.
[[nodiscard]] std::optional<std::string_view> fixed_refusal_text(BackendKind backend,
                                                                 Operation operation) noexcept;

// NotAvailable with fixed_refusal_text(); for an operation the backend does
// not refuse, NotAvailable with the backend identifier.
[[nodiscard]] MuxError fixed_refusal(BackendKind backend, Operation operation) noexcept;

}  // namespace qv_mux_core
