#pragma once
// The Emacs backend: drives an Emacs server that is already running, and
// only by sending it Emacs Lisp forms through "emacsclient -e <form>", one
// run per operation. Emacs frames stand for windows, vterm buffers for the
// commands of agent sessions (the server needs the vterm package).
//
//   qv_mux::emacs::EmacsMultiplexer emacs;
//   if (!emacs.is_available()) ...;                          // "emacs --version" answers
//   const WindowId window = QV_TRY(emacs.open_window({.title = "agents",
//                                                     .init_command = "claude"}));
//   QV_TRY(emacs.focus_window(window));                      // "emacs:agents"
//
// Every title, command, text and filter reaches Emacs as one Lisp string
// literal (editor_script_text.hpp), so no quote or backslash in it ends the
// string. Which server emacsclient reaches is its own business (the user's
// default one, or EMACS_SOCKET_NAME). The backend has no state; concurrent
// calls are evaluated by the one server in the order it receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::emacs {

class EmacsMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // Runs and checks nothing: a missing Emacs shows when asked.
  EmacsMultiplexer();

  // The first word of the first line of "emacs --version" that begins with a
  // numeric character ("GNU Emacs 28.2" gives "28.2").
  [[nodiscard]] static std::optional<std::string> version_in(std::string_view version_output);

  // Evaluates `form` in the Emacs server and answers the value as Emacs
  // printed it, trimmed. Other "Failed to execute emacsclient: <error>" when
  // emacsclient cannot be started; CommandFailed "emacsclient command
  // failed: <standard error>" when it exits with failure (no server, or an
  // error in the form).
  [[nodiscard]] qv_mux_core::MuxResult<std::string> execute_elisp(std::string_view form) const;

  [[nodiscard]] std::string_view id() const override;
  // Whether "emacs --version" answers with success; says nothing of a server.
  [[nodiscard]] bool is_available() const override;
  [[nodiscard]] std::optional<std::string> version() const override;
  // A new frame named after the title (default "qv-task-<pid>") showing one
  // window; with an initial command, a new vterm in it runs the command.
  // Answers "emacs:<title>".
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // Splits Emacs's selected window: below for Horizontal and Auto, to the
  // right for Vertical. Answers "emacs:pane:1" whatever it split, and starts
  // nothing in the new window.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // Moves to the other window, opens vterm there and types the command and
  // Return.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Types `text` and Return into the vterm of the selected window; a
  // CommandFailed when that window shows no vterm.
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // Selects the frame named `window` without its "emacs:" prefix; succeeds
  // doing nothing when no frame has that name.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  // Refuses with the fixed text of qv_mux_core/backends.hpp.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // "emacs:<name>" of every frame, or of those whose name contains the
  // filter (a plain substring, not a regular expression).
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // Refuses with the fixed text of qv_mux_core/backends.hpp.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;
};

}  // namespace qv_mux::emacs
