#pragma once
// The zellij backend: a window is a zellij session, a pane one of its
// terminal panes, named "<session>.terminal_<id>" (see zellij_pane_id.hpp).
// Every step runs the zellij client once (see zellij_session.hpp); the
// backend keeps no state between calls and reads the environment again each
// time, so it may be shared between threads.
//
//   auto zellij = QV_TRY(ZellijMultiplexer::create());
//   const WindowId session = QV_TRY(zellij.open_window({.title = "agents",
//                                                      .init_command = "claude"}));
//   const PaneId pane = QV_TRY(zellij.split_pane(session, std::nullopt,
//                                                SplitDirection::Vertical, 50, {}, "codex"));
//   QV_TRY(zellij.tag_pane(pane, "qv_task_id", "42"));
//
// Which session an operation addresses:
//   open_window              ZELLIJ_SESSION_NAME, else the title, else "qv-session"
//   split_pane               the window, else ZELLIJ_SESSION_NAME, else zellij's choice
//   run_command, send_text   ZELLIJ_SESSION_NAME, else the session of the pane
//   focus_pane, tag_pane     the session of the pane; for a bare pane name
//                            ZELLIJ_SESSION_NAME (NotAvailable without it)
//   list_panes               the session of the window
//   find_tagged_panes        ZELLIJ_SESSION_NAME only
//
// Pane markers are pane names: tag_pane renames the pane to "key=value".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux/zellij_listing.hpp"
#include "qv_mux/zellij_pane_id.hpp"
#include "qv_mux/zellij_session.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::zellij {

class ZellijMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // A backend without the version check. `clock` times every wait and poll
  // and must outlive the backend.
  explicit ZellijMultiplexer(qv_base::Clock& clock = qv_base::system_clock());

  // A backend once "zellij --version" has run and succeeded; NotAvailable
  // "zellij" when it exits with failure, and the errors of
  // zellij_output_with_timeout() when it cannot run.
  [[nodiscard]] static qv_mux_core::MuxResult<ZellijMultiplexer> create(
      qv_base::Clock& clock = qv_base::system_clock());

  [[nodiscard]] std::string_view id() const override;
  // Whether "zellij --version" runs and succeeds.
  [[nodiscard]] bool is_available() const override;
  // "zellij 0.41.2" gives "0.41.2".
  [[nodiscard]] std::optional<std::string> version() const override;

  // Answers the session. Inside zellij, or when the session is listed,
  // opens a tab in it; otherwise starts the session in the background
  // first. The tab runs options.init_command through "sh -c" in
  // options.cwd, named options.title, its client given options.env. Waits
  // (up to 90 s each, without failing) for the new pane and for its tab to
  // become the active one.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // Opens a pane beside (Vertical) or below (Horizontal, Auto) the focused
  // one of the session, running `initial_command` through "sh -lc", or a
  // plain "sh"; `target` and `percent` are not used. Answers the new pane's
  // identifier, the bare pane name when no session is known, or
  // "zellij-pane-<window or default>" when the new pane cannot be told.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // Types "sh -lc '<command>'" and Enter into the focused pane of the
  // session, each client given options.env; options.cwd is not used.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Types `text` as it is into the focused pane of the session.
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // Attaches to the session, unless this process already runs in it.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // Session names containing `title_substring`.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // The live terminal panes of every tab of the session: those of the
  // active tab first, then by tab from the highest id down, within a tab
  // the focused pane first and then by id.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;

  // Renames the pane to "key=value"; when the session's tabs can be
  // listed, repeats rename and check every 150 ms until the pane listing
  // shows the name, for up to 90 s.
  [[nodiscard]] qv_mux_core::MuxResult<void> tag_pane(const qv_mux_core::PaneId& pane,
                                                      std::string_view key,
                                                      std::string_view value) const override;
  // The live terminal panes of the current session named "key=value", as
  // (session, pane identifier).
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneLocation>> find_tagged_panes(
      std::string_view key, std::string_view value) const override;

  // ZELLIJ_PANE_ID and ZELLIJ_SESSION_NAME as they are.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;

  // Inside zellij: types `command` into the current session, best effort,
  // and succeeds. Outside: attaches this process's terminal to the session
  // until the user detaches; a missing session is created, in the
  // background first when `command` is to be typed into it. No time-out.
  [[nodiscard]] qv_mux_core::MuxResult<void> start_session(
      std::string_view session_name, std::optional<std::string_view> command,
      const qv_mux_core::WindowOptions& options) const override;

 private:
  qv_base::Clock* clock_;
};

}  // namespace qv_mux::zellij
