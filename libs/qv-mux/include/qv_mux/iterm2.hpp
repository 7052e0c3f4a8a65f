#pragma once
// The iTerm2 backend: drives iTerm2 with AppleScript run by "osascript".
// Every script addresses iTerm2's current window, tab and session; the
// identifiers the backend hands out are its own numbered texts
// ("iterm2-window-0", "iterm2-pane-0"), and a pane identifier only chooses
// between the current session and the second session of the current tab.
//
//   auto mux = QV_TRY(ITerm2Multiplexer::create());
//   const WindowId tab = QV_TRY(mux.open_window({.init_command = "claude"}));
//
// Each script runs wrapped in an AppleScript "with timeout" block under a
// process deadline (see run_applescript). Values placed inside the scripts'
// quoted strings are escaped, so no directory, command or text can end the
// string and add statements of its own.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::iterm2 {

// A time-out setting in whole seconds: digits with at most one leading "+";
// unset, not UTF-8, malformed or 0 gives `default_secs`.
[[nodiscard]] std::uint64_t env_timeout_secs(std::string_view name, std::uint64_t default_secs);

// `value` as it may stand between double quotes in AppleScript: every
// backslash doubled, then every double quote preceded by a backslash.
[[nodiscard]] std::string applescript_escape(std::string_view value);

// The text "osascript -e" receives for `script`: the script inside a "with
// timeout of N seconds" block, N being QV_ITERM2_APPLESCRIPT_TIMEOUT_SECS
// (default 15).
[[nodiscard]] std::string wrapped_script(std::string_view script, std::uint64_t timeout_secs);

// The session a pane identifier writes to: "current session" for a window
// identifier ("iterm2-window-...") or an identifier ending in ".0", else
// "second session".
[[nodiscard]] std::string_view session_for_pane(std::string_view pane);

// A counter that hands out each number once across threads, wrapping after
// 2^32 - 1. A copy starts from the number the original would hand out next.
class IdCounter {
 public:
  IdCounter() = default;
  IdCounter(const IdCounter& other) : next_(other.next_.load()) {}
  IdCounter& operator=(const IdCounter& other) {
    next_.store(other.next_.load());
    return *this;
  }
  // The current number; the counter moves on by one.
  std::uint32_t take() { return next_.fetch_add(1); }

 private:
  std::atomic<std::uint32_t> next_{0};
};

class ITerm2Multiplexer final : public qv_mux_core::Multiplexer {
 public:
  // `clock` times the pauses after new tabs and splits and must outlive
  // the backend.
  explicit ITerm2Multiplexer(qv_base::Clock& clock = qv_base::system_clock());

  // The backend once is_available() says iTerm2 can be scripted; otherwise
  // NotAvailable "iTerm2".
  [[nodiscard]] static qv_mux_core::MuxResult<ITerm2Multiplexer> create(
      qv_base::Clock& clock = qv_base::system_clock());

  // Runs `script` through "osascript -e" wrapped as wrapped_script() says,
  // killing its process group after QV_ITERM2_PROCESS_TIMEOUT_SECS (default
  // the AppleScript time-out plus 5); answers standard output, trimmed.
  // Every failure is CommandFailed: "osascript failed: {stderr}", "osascript
  // timed out after {P}s; stdout: ...; stderr: ...", "Failed to run
  // osascript: {error}".
  [[nodiscard]] qv_mux_core::MuxResult<std::string> run_applescript(std::string_view script) const;
  [[nodiscard]] static qv_mux_core::MuxResult<std::string> run_applescript_with_program(
      std::string_view script);

  // The windows whose current session's name contains `filter`, as
  // "window-<index>".
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> find_windows_by_title(
      std::string_view filter) const;
  // How many windows iTerm2 has; Other "Failed to parse window count" when
  // it answers something else.
  [[nodiscard]] qv_mux_core::MuxResult<std::uint64_t> get_window_count() const;

  [[nodiscard]] std::string_view id() const override;
  // "osascript" answers a trivial script within 5 s and iTerm2 its version.
  [[nodiscard]] bool is_available() const override;
  [[nodiscard]] std::optional<std::string> version() const override;
  // A new tab in the current window (a new window when there is none), then
  // a "cd" into the directory and the initial command, each written into
  // the tab's session.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // Splits the current session ("vertically" for Vertical, else
  // "horizontally") and writes the initial command into the second session.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // Writes "cd <directory> && <command>" (the directory one quoted shell
  // word) or the command into the pane's session.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // Activates iTerm2; the identifier is not used.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  // Selects the current session of window 1; the identifier is not used.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // find_windows_by_title() with a filter, else "window-1" up to the count.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // Always "pane-1"; nothing runs.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;
  // iTerm2's unique id of the current session; none without a window.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  // iTerm2's id of the current window; none without a window.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;
  // open_window() titled `session_name` and focused, then the command
  // written into its session.
  [[nodiscard]] qv_mux_core::MuxResult<void> start_session(
      std::string_view session_name, std::optional<std::string_view> command,
      const qv_mux_core::WindowOptions& options) const override;

 private:
  qv_base::Clock* clock_;
  mutable IdCounter window_counter_;
  mutable IdCounter pane_counter_;
};

}  // namespace qv_mux::iterm2
