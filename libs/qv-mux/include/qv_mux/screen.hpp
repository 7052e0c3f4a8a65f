#pragma once
// The GNU Screen backend: windows of the screen session this process runs
// in (STY), each reached by one short-lived `screen` command (see
// screen_command.hpp), with no connection kept between calls.
//
//   const auto screen = QV_TRY(qv_mux::screen::ScreenMultiplexer::create());
//   const WindowId window = QV_TRY(screen.open_window({.title = "qv-task-7"}));
//   const PaneId pane = QV_TRY(screen.split_pane(window, std::nullopt,
//                                                SplitDirection::Auto, 50, {}, "claude"));
//   QV_TRY(screen.tag_pane(pane, "qv_task_id", "7"));
//
// Identifiers: a window is named by its title (open_window, list_windows)
// or its number (current_window); a pane is a screen window shown in a
// split region, named by its number. Markers live in window titles, so a
// window carries one marker at a time.
//
// Every value typed or set through "-X" goes through
// escape_screen_command_arg(), so "$HOME", "^G" and backslashes arrive as
// written. The only process-wide state is the once-only guard of the layout
// set-up (ScreenLayoutOnce); everything else is read from the environment
// afresh for each command, so a backend may be shared between threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::screen {

// One window of a running session as the formatted window query lists it.
struct WindowRecord {
  std::string number;  // ASCII digits, at least one
  std::string title;   // everything after the first tab, untrimmed

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// Runs the layout set-up at most once, however many backends and threads
// ask; callers that come while it runs wait for it to end. It counts as
// done when it returns, whatever happened inside.
class ScreenLayoutOnce {
 public:
  ScreenLayoutOnce() = default;
  ScreenLayoutOnce(const ScreenLayoutOnce&) = delete;
  ScreenLayoutOnce& operator=(const ScreenLayoutOnce&) = delete;

  void run(const std::function<void()>& set_up) { std::call_once(once_, set_up); }

  // The guard shared by every backend of this process.
  [[nodiscard]] static ScreenLayoutOnce& process_wide();

 private:
  std::once_flag once_;
};

class ScreenMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // A backend without the version check. `clock` times the pauses of
  // tag_pane and start_session; `layout_once` guards the layout set-up of
  // the first open_window. Both must outlive the backend.
  explicit ScreenMultiplexer(qv_base::Clock& clock = qv_base::system_clock(),
                             ScreenLayoutOnce& layout_once = ScreenLayoutOnce::process_wide());

  // A backend once "screen --version" has run and succeeded; NotAvailable
  // "screen" when it exits with failure, and the errors of screen_output()
  // when it cannot run.
  [[nodiscard]] static qv_mux_core::MuxResult<ScreenMultiplexer> create(
      qv_base::Clock& clock = qv_base::system_clock());

  // The windows of the session STY in the order screen lists them, from
  // "-Q windows" with the format "%n\t%t\n". Nothing, without running
  // screen when STY is unset or empty, when the query fails or its reply
  // holds no tab; lines whose number is not all digits are skipped.
  [[nodiscard]] static qv_mux_core::MuxResult<std::optional<std::vector<WindowRecord>>>
  window_records();
  // The numbers of window_records(), in byte-wise order ("10" before "9");
  // empty on any failure.
  [[nodiscard]] static std::set<std::string> window_numbers();
  // The titles in the reply of the plain "-Q windows" (older screens):
  // each "<number>[*!-]<space>+<title>" found in it, titles being runs of
  // non-space; with `filter`, those containing it.
  [[nodiscard]] static qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>>
  parse_windows_output(std::string_view output, std::optional<std::string_view> filter);
  // Creates the layout "quorvel" in the session STY and selects window 0.
  // Failures are only logged; open_window runs it through the once-only
  // guard.
  static void init_quorvel_screen_layout();
  // WINDOW when set and non-empty.
  [[nodiscard]] static std::optional<std::string> resolve_current_pane();
  [[nodiscard]] static std::optional<std::string> resolve_current_window();

  [[nodiscard]] std::string_view id() const override;
  // Whether "screen --version" runs and succeeds.
  [[nodiscard]] bool is_available() const override;
  // The word after "version " in "screen --version": "4.09.00".
  [[nodiscard]] std::optional<std::string> version() const override;

  // Answers the title (options.title, else "qv-task"). Reuses a window whose
  // title is exactly the wanted one when no init_command is given; else
  // creates a layout of that name and a window of that title running
  // init_command (through "sh -c", in options.cwd when given). A failing
  // layout step is only logged; a failing window step is the error.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // Splits the region of `window` (or the current one), focuses the new
  // region, opens a window in it and types the start command there:
  // "bash -lc '<cd && command>'", or "bash". Vertical splits beside,
  // Horizontal and Auto below; `target` and `percent` are unused. Answers
  // the new window's number, or "<STY>:screen" when it cannot be told.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // Types `command` and a line feed into `pane` when it is a window number,
  // else into the session's current window.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Types `text` as it is, addressed as run_command() addresses it.
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // Selects the window (number or title) in STY, or in "qv" outside screen.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  // focus_window() for a pane that is a window number; NotAvailable else.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // Window titles of STY containing `title_substring`; empty outside screen.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // Always NotAvailable: screen keeps no panes apart from windows.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;

  // Sets the title of window `pane` to "key=value" (with dynamic titles
  // switched off first) until the window list shows it, asking every
  // 200 ms for up to 30 s.
  [[nodiscard]] qv_mux_core::MuxResult<void> tag_pane(const qv_mux_core::PaneId& pane,
                                                      std::string_view key,
                                                      std::string_view value) const override;
  [[nodiscard]] bool pane_markers_replace_window_titles() const override;
  // The windows titled exactly "key=value", as (number, number).
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneLocation>> find_tagged_panes(
      std::string_view key, std::string_view value) const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;

  // Inside screen (STY set): types `command` into the current session, best
  // effort, and succeeds. Outside: creates session `session_name` detached
  // in options.cwd unless one of exactly that name is listed, types
  // `command` into a new one, then reattaches this process's terminal to it
  // ("screen -d -r") until the user detaches.
  [[nodiscard]] qv_mux_core::MuxResult<void> start_session(
      std::string_view session_name, std::optional<std::string_view> command,
      const qv_mux_core::WindowOptions& options) const override;

 private:
  qv_base::Clock* clock_;
  ScreenLayoutOnce* layout_once_;
};

}  // namespace qv_mux::screen
