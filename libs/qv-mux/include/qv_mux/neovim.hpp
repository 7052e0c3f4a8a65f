#pragma once
// The Neovim backend, twin of the Vim backend (vim.hpp) in Lua: every
// operation that acts runs "nvim --headless -c 'lua <chunk>'" once, and the
// editor runs the chunk and quits. It never connects to an editor the user
// has open; tab pages, splits and terminal buffers live only as long as that
// one run.
//
//   const auto nvim = QV_TRY(qv_mux::neovim::NeovimMultiplexer::create());
//   const WindowId window = QV_TRY(nvim.open_window({.title = "agents"}));  // "neovim:agents"
//
// Every title, command and text reaches Neovim as one Lua string literal
// (editor_script_text.hpp) handed to a function, so no quote, backslash or
// line feed in it runs as Lua or as an editor command. Operations that would
// have to find an existing tab page, split or buffer refuse with
// NotAvailable and run nothing. The backend has no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::neovim {

class NeovimMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  NeovimMultiplexer() = default;

  // Whether "nvim --version" answers with success.
  [[nodiscard]] static bool neovim_available();
  // The backend; NotAvailable "Neovim" when Neovim does not answer.
  [[nodiscard]] static qv_mux_core::MuxResult<NeovimMultiplexer> create();
  // The version in the output of "nvim --version": the first word of its
  // first line that begins with "v", without its leading "v" characters
  // ("NVIM v0.7.2" gives "0.7.2"; a word "v" alone gives "").
  [[nodiscard]] static std::optional<std::string> version_in(std::string_view version_output);

  // Runs `chunk` in a headless Neovim until it quits; its output is dropped.
  // Other "Failed to execute nvim: <error>" when it cannot be started;
  // CommandFailed "nvim command failed: <standard error>" when it exits with
  // failure.
  [[nodiscard]] qv_mux_core::MuxResult<void> execute_lua(std::string_view chunk) const;

  [[nodiscard]] std::string_view id() const override;
  [[nodiscard]] bool is_available() const override;
  [[nodiscard]] std::optional<std::string> version() const override;
  // A new tab page whose buffer is named after the title (default
  // "qv-task-<pid>"); answers "neovim:<title>". The directory, profile,
  // initial command and environment of the options are not used.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // "split" (Horizontal, Auto) or "vsplit" (Vertical); answers
  // "neovim:pane:1" whatever it split, and starts nothing in the new split.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // A terminal buffer running `command` through the shell, as ":terminal"
  // starts one.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // `text` to the job of the current buffer, when it is a terminal.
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
};

}  // namespace qv_mux::neovim
