#pragma once
// The Windows Terminal backend: opens tabs and splits panes through the
// "wt" command line and reads nothing back. Everything that would address
// an existing tab or pane is refused without running anything.
//
//   auto mux = QV_TRY(WindowsTerminalMultiplexer::create());
//   const WindowId tab = QV_TRY(mux.open_window({.title = "agents", .init_command = "claude"}));
//
// "wt" splits its own command line at ";", so every ";" of a value handed to
// it is sent as "\;" and stays part of that value.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::windows_terminal {

class WindowsTerminalMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  WindowsTerminalMultiplexer() = default;

  // The backend once "wt --version" succeeds; otherwise NotAvailable
  // "Windows Terminal".
  [[nodiscard]] static qv_mux_core::MuxResult<WindowsTerminalMultiplexer> create();
  // "wt --version" exits with success within the probe's bound.
  [[nodiscard]] static bool check_available();

  // Runs "wt" with `arguments` to its end: standard output, trimmed. Other
  // "Failed to execute wt: {error}" when it cannot start, CommandFailed "wt
  // command failed: {stderr}" when it exits with failure.
  [[nodiscard]] static qv_mux_core::MuxResult<std::string> run_wt_command(
      std::span<const std::string> arguments);

  [[nodiscard]] std::string_view id() const override;
  [[nodiscard]] bool is_available() const override;
  // Standard output of "wt --version", else its standard error, else
  // "installed".
  [[nodiscard]] std::optional<std::string> version() const override;
  // "new-tab" with the title, directory and what the tab runs: the initial
  // command, else the profile, else "powershell". Answers "wt:<title>", or
  // "wt:<pid>" without a title.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // "split-pane" with "-H" (Vertical) or "-V", the size as "-s <percent>",
  // the directory and the initial command or "powershell"; always
  // "wt:pane:1".
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;
};

}  // namespace qv_mux::windows_terminal
