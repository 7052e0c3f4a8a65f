#pragma once
// The kitty backend: drives a running kitty through its remote-control
// command line, "kitty @ <command> ...". kitty's own window numbers serve as
// both window and pane identifiers: open_window makes a kitty window in a new
// tab, split_pane a kitty window beside or below another, and every later
// command addresses one with "--match id:<number>".
//
//   auto mux = QV_TRY(KittyMultiplexer::create());
//   const WindowId tab = QV_TRY(mux.open_window({.title = "agents", .init_command = "claude"}));
//   const PaneId beside = QV_TRY(mux.split_pane(std::nullopt, tab, SplitDirection::Vertical,
//                                               std::nullopt, {}, "codex"));
//
// The backend is built only when kitty is installed and the user's
// kitty.conf allows remote control, listens on "unix:/tmp/kitty-qv.sock" and
// enables the splits layout. Every "kitty @" run is bounded by
// kitty_command_timeout(); nothing is cached, each lookup lists again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::kitty {

// The address the configuration must name; commands never send it.
inline constexpr std::string_view kExpectedListenAddress = "unix:/tmp/kitty-qv.sock";

// One kitty window of the "kitty @ ls" listing.
struct KittyWindowEntry {
  std::string id;  // decimal
  std::string title;
  friend bool operator==(const KittyWindowEntry&, const KittyWindowEntry&) = default;
};

// QV_KITTY_COMMAND_TIMEOUT_SECS in whole seconds: digits with at most one
// leading "+"; unset, malformed or 0 gives 10.
[[nodiscard]] std::uint64_t kitty_command_timeout();

// $HOME/.config/kitty/kitty.conf, read, never written. CommandFailed
// "HOME environment variable not set" or "Failed to read kitty config at
// {path}: {error}".
[[nodiscard]] qv_mux_core::MuxResult<std::string> read_default_config();

// The three settings the backend needs, each looked for in kitty.conf: a
// line whose first word is the key and whose value is "yes", begins with
// kExpectedListenAddress, or lists "splits" among its comma-separated
// layouts. Comment lines ("#") never count. Errors of read_default_config()
// are handed on.
[[nodiscard]] qv_mux_core::MuxResult<bool> check_remote_control_from_config();
[[nodiscard]] qv_mux_core::MuxResult<bool> check_listen_on_socket_from_config();
[[nodiscard]] qv_mux_core::MuxResult<bool> check_enable_layout_split_from_config();

// "kitty --version" must succeed (else ConfigurationError "Kitty is not
// installed or not in PATH.", and the file is not read); then the three
// checks, a failing one counting as not set. Any missing setting gives
// ConfigurationError with the numbered report that ends in "Then restart
// kitty.".
[[nodiscard]] qv_mux_core::MuxResult<void> check_configuration();

class KittyMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // `socket_path` is where "--to" points every command (see
  // run_kitty_program_command); `clock` paces run_command and must outlive
  // the backend.
  explicit KittyMultiplexer(std::optional<std::string> socket_path,
                            qv_base::Clock& clock = qv_base::system_clock());

  // KITTY_LISTEN_ON as the socket, once check_configuration() has passed;
  // otherwise its error, unchanged.
  [[nodiscard]] static qv_mux_core::MuxResult<KittyMultiplexer> create(
      qv_base::Clock& clock = qv_base::system_clock());

  [[nodiscard]] const std::optional<std::string>& socket_path() const noexcept {
    return socket_path_;
  }

  // Runs "kitty @ [--to <address>] <arguments...>" within `timeout_secs` and
  // answers its standard output, untrimmed. The address is the socket path
  // when it begins with "unix:", else "unix:" and the path. A non-zero exit
  // is CommandFailed, worded by what kitty wrote on standard error (remote
  // control disabled, no connection, anything else); a missing kitty is
  // NotAvailable "kitty"; a run past the time-out is CommandFailed "kitty @
  // command timed out after {n}s; stdout: ...; stderr: ...".
  [[nodiscard]] qv_mux_core::MuxResult<std::string> run_kitty_program_command(
      std::span<const std::string> arguments, std::uint64_t timeout_secs) const;
  // The same with kitty_command_timeout(), read anew on every call.
  [[nodiscard]] qv_mux_core::MuxResult<std::string> run_kitty_command(
      std::span<const std::string> arguments) const;

  // Every kitty window of every tab and OS window, in listing order; an
  // element of the wrong shape is skipped. CommandFailed "Failed to parse
  // kitty @ ls JSON: {error}" when the listing is not JSON.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<KittyWindowEntry>> list_windows_detailed() const;
  // The first focused window of the first focused tab that has one, in
  // decimal; CommandFailed "Could not find focused window in kitty @ ls
  // output" when there is none.
  [[nodiscard]] qv_mux_core::MuxResult<std::string> get_focused_pane_window_id() const;

  [[nodiscard]] std::string_view id() const override;
  // kitty answers "--version" and check_configuration() passes; no remote
  // command is sent.
  [[nodiscard]] bool is_available() const override;
  // The first word of "kitty --version" that begins with a numeric character.
  [[nodiscard]] std::optional<std::string> version() const override;
  // "launch --type tab" with the title, directory, environment and initial
  // command; focuses the new window when asked. Environment values reach the
  // command as given: kitty's own "$NAME" expansion is escaped.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::WindowId> open_window(
      const qv_mux_core::WindowOptions& options) const override;
  // "launch --type window" at "vsplit" (Vertical) or "hsplit" (Horizontal,
  // Auto), matching the target pane, else the window; `percent` is not used.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> split_pane(
      const std::optional<qv_mux_core::WindowId>& window,
      const std::optional<qv_mux_core::PaneId>& target, qv_mux_core::SplitDirection direction,
      std::optional<std::uint8_t> percent, const qv_mux_core::CommandOptions& options,
      std::optional<std::string_view> initial_command) const override;
  // After a 100 ms pause, types "cd <directory> && <command>" (the directory
  // as one quoted shell word) or the command alone, and a carriage return.
  [[nodiscard]] qv_mux_core::MuxResult<void> run_command(
      const qv_mux_core::PaneId& pane, std::string_view command,
      const qv_mux_core::CommandOptions& options) const override;
  // Types `text` unchanged, nothing appended: kitty's decoding of escapes in
  // the typed text is undone beforehand.
  [[nodiscard]] qv_mux_core::MuxResult<void> send_text(const qv_mux_core::PaneId& pane,
                                                       std::string_view text) const override;
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_window(
      const qv_mux_core::WindowId& window) const override;
  // focus_window() of the pane's own kitty window.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_pane(
      const qv_mux_core::PaneId& pane) const override;
  // Every kitty window, or those whose title contains the filter.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const override;
  // Every kitty window of the instance, whatever `window` names.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::PaneId>> list_panes(
      const qv_mux_core::WindowId& window) const override;
  // The same as current_window().
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  // The focused kitty window, else KITTY_WINDOW_ID when set and not empty,
  // else none; never fails.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;

 private:
  std::optional<std::string> socket_path_;
  qv_base::Clock* clock_;
};

}  // namespace qv_mux::kitty
