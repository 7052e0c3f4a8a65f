#pragma once
// The tmux backend: windows and panes in one session of a tmux server of the
// product's own, addressed with "-L <socket>" (see tmux_server.hpp).
//
//   const auto tmux = qv_mux::tmux::TmuxMultiplexer::from_environment();
//   const WindowId window = QV_TRY(tmux.open_window({.title = "qv-task-7"}));
//   const PaneId pane = QV_TRY(tmux.split_pane(std::nullopt, window + ".0",
//                                              SplitDirection::Auto, 50, {}, "exec claude"));
//   QV_TRY(tmux.tag_pane(pane, "qv_task_id", "7"));
//
// Identifiers are tmux's own texts, handed back to tmux as "-t" targets:
// windows "<session>:<index>", panes "<session>:<index>.<pane>", and the
// panes found by marker tmux's unique "%<n>". Markers are pane user options
// "@<key>".
//
// The session and socket names are fixed at construction, so one backend
// may be shared between threads; every operation blocks while tmux runs,
// each tmux run bounded by the tmux time-out. start_session alone may block
// without limit, while the user's terminal is attached.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::tmux {

class TmuxMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // `clock` times the wait for a new session to answer; it must outlive the
  // backend.
  TmuxMultiplexer(std::string session_name, std::string socket_name,
                  qv_base::Clock& clock = qv_base::system_clock());

  // Session TMUX_TEST_SESSION (when set and UTF-8) or "qv", socket
  // resolve_tmux_socket().
  [[nodiscard]] static TmuxMultiplexer from_environment();

  [[nodiscard]] const std::string& session_name() const noexcept { return session_name_; }
  [[nodiscard]] const std::string& socket_name() const noexcept { return socket_name_; }

  // run_tmux_command() on this backend's socket.
  [[nodiscard]] qv_mux_core::MuxResult<std::string> run_tmux_command(
      std::span<const std::string> args) const;

  [[nodiscard]] std::string_view id() const override;
  // Whether "tmux -V" runs and succeeds.
  [[nodiscard]] bool is_available() const override;
  // "tmux -V" without its "tmux " prefix: "3.4", "next-3.6".
  [[nodiscard]] std::optional<std::string> version() const override;

  // Opens a window in the backend's session, creating the session detached
  // (with detached_session_size() and this process's working directory)
  // when it is missing. The window stays in the background unless `focus`
  // is asked for and a client is attached to the session.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // Horizontal splits below ("-v"), Vertical and Auto to the right ("-h").
  // When tmux answers a pane that cannot be addressed, the first pane of
  // `window` other than `target` is answered instead.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // Types `command` and Enter into an existing pane; `options` is unused.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Sends `text` as tmux key input: key names such as "Enter" are keys.
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  // Kills what an existing pane runs and starts `command` there.
  [[nodiscard]] qv_mux_core::MuxResult<void> respawn_pane(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Both focus operations do nothing while no client is attached.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // The windows of the backend's session whose name (up to its first ":")
  // contains `title_substring`.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // Accepts "<session>.<index>" as well as "<session>:<index>".
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> balance_panes(
      const qv_mux_core::WindowId& window) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> tag_pane(const qv_mux_core::PaneId& pane,
                                                      std::string_view key,
                                                      std::string_view value) const override;
  // Live panes of every session on the server; an empty `value` also finds
  // the panes that lack the marker.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneLocation>> find_tagged_panes(
      std::string_view key, std::string_view value) const override;
  // No pane, without asking tmux, outside tmux (TMUX_PANE unset).
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;

  // Makes sure session `session_name` exists on this backend's server and,
  // when it was created here, types `command` into it; then, when standard
  // input and output are both terminals, attaches them to it until the user
  // detaches. Inside tmux (TMUX set) it only types `command` into that
  // session, best effort. Of `options` only `cwd` and `env` are used.
  [[nodiscard]] qv_mux_core::MuxResult<void> start_session(
      std::string_view session_name, std::optional<std::string_view> command,
      const qv_mux_core::WindowOptions& options) const override;

 private:
  // Creates the backend's session when "has-session" says it is missing.
  [[nodiscard]] qv_mux_core::MuxResult<void> ensure_session() const;
  // Runs "capture-pane" on `pane`: the pane exists when it succeeds.
  [[nodiscard]] qv_mux_core::MuxResult<void> check_pane(const qv_mux_core::PaneId& pane) const;

  std::string session_name_;
  std::string socket_name_;
  qv_base::Clock* clock_;
};

}  // namespace qv_mux::tmux
