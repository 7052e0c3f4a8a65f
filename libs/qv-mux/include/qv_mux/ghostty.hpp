#pragma once
// The Ghostty backend: opens new Ghostty windows with "ghostty --new-window"
// and can address nothing once they are open, so every operation on an
// existing window or pane is refused without running anything.
//
//   const GhosttyMultiplexer mux = GhosttyMultiplexer::create();
//   if (mux.is_available()) QV_TRY(mux.open_window({.init_command = "claude"}));

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::ghostty {

class GhosttyMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  GhosttyMultiplexer() = default;

  // Runs nothing and cannot fail; whether Ghostty is installed is
  // is_available()'s to say.
  [[nodiscard]] static GhosttyMultiplexer create();

  [[nodiscard]] std::string_view id() const override;
  // "ghostty --version" exits with success within the probe's bound.
  [[nodiscard]] bool is_available() const override;
  // The whole banner when it is one word, else its first word that begins
  // with a numeric character.
  [[nodiscard]] std::optional<std::string> version() const override;
  // "--new-window" with the title, directory and "--command" carrying the
  // initial command, else the profile. Answers "ghostty:<title>", or
  // "ghostty:<pid>" without a title.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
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

}  // namespace qv_mux::ghostty
