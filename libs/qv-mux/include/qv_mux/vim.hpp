#pragma once
// The Vim backend. It never connects to an editor the user has open: every
// operation that acts writes a short Vimscript into a file of its own and
// runs the editor once over it ("vim -S <file>", or "nvim --headless -S
// <file>" when Neovim is installed), and the editor runs the script and
// quits. Tab pages stand for windows, splits for panes, terminal buffers for
// the commands of agent sessions; each lives only as long as that one run.
//
//   const auto vim = QV_TRY(qv_mux::vim::VimMultiplexer::create());
//   const WindowId window = QV_TRY(vim.open_window({.title = "agents"}));  // "vim:agents"
//   const PaneId pane = QV_TRY(vim.split_pane(window, std::nullopt, SplitDirection::Vertical,
//                                             50, {}, std::nullopt));     // "vim:pane:1"
//
// Every title, directory, command and text reaches the editor as one Vim
// string literal (editor_script_text.hpp) handed to a function, so no "|",
// quote, line feed, "%" or "$NAME" in it runs as a command or expands, and a
// directory is the one named, never one along 'cdpath'. Operations
// that would have to find an existing tab page, split or buffer refuse with
// NotAvailable and run nothing. The backend holds no mutable state; calls
// from several threads each run their own editor over their own file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_platform {
class HostCalls;
}

namespace qv_mux::vim {

// The editor that runs the scripts.
enum class VimProgram : std::uint8_t {
  Vim,     // "vim", which has no headless mode
  Neovim,  // "nvim --headless"
};

class VimMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // The script files go through `host` (the real host by default).
  explicit VimMultiplexer(VimProgram program);
  VimMultiplexer(VimProgram program, std::shared_ptr<qv_platform::HostCalls> host);

  // Whether "nvim --version" or "vim --version" answers with success; both
  // probes always run, in that order.
  [[nodiscard]] static bool any_editor_available();
  // The backend running "nvim" when it answers its version probe, else
  // "vim"; NotAvailable "Vim/Neovim" when neither answers.
  [[nodiscard]] static qv_mux_core::MuxResult<VimMultiplexer> create();
  // The version in the output of "vim --version": the rest of the first
  // word of its first line that, without its leading "v" and "V"
  // characters, begins with a numeric character ("VIM - Vi IMproved 9.0
  // (2022 ...)" gives "9.0").
  [[nodiscard]] static std::optional<std::string> version_in(std::string_view version_output);

  [[nodiscard]] bool use_neovim() const noexcept { return program_ == VimProgram::Neovim; }
  // "nvim" or "vim".
  [[nodiscard]] std::string_view program_name() const noexcept;

  // Runs the editor with `arguments` to its end and answers its standard
  // output, trimmed. Other "Failed to execute <program>: <error>" when it
  // cannot be started; CommandFailed "<program> command failed: <standard
  // error>" when it exits with failure.
  [[nodiscard]] qv_mux_core::MuxResult<std::string> run_vim_command(
      const std::vector<std::string>& arguments) const;
  // Writes `script` into a new file ".tmp" and six random letters and digits
  // in the temporary directory (TMPDIR, else /tmp), created exclusively and
  // removed before the call returns on every path, and runs the editor over
  // it until it quits; the editor's output is dropped. A file that cannot be
  // created or written is Other with the host's error, which names the path.
  [[nodiscard]] qv_mux_core::MuxResult<void> execute_vimscript(std::string_view script) const;

  [[nodiscard]] std::string_view id() const override;
  [[nodiscard]] bool is_available() const override;
  // From "vim --version", also when the scripts run in Neovim.
  [[nodiscard]] std::optional<std::string> version() const override;
  // A new tab page whose buffer is named after the title (default
  // "qv-task-<pid>"), in the options' directory when one is given; answers
  // "vim:<title>".
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // "split" (Horizontal, Auto) or "vsplit" (Vertical); answers "vim:pane:1"
  // whatever it split, and starts nothing in the new split.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // A terminal buffer running `command`, as ":terminal" starts one.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // With Neovim, `text` to the job of the current terminal buffer; with Vim,
  // NotAvailable "Vim text sending requires buffer-specific implementation".
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // The four below refuse with the fixed texts of qv_mux_core/backends.hpp.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;

 private:
  VimProgram program_;
  std::shared_ptr<qv_platform::HostCalls> host_;
};

}  // namespace qv_mux::vim
