#pragma once
// The WezTerm backend: drives a running WezTerm through its command-line
// client, always asking it to prefer the multiplexer server ("wezterm cli
// --prefer-mux ..."). A WezTerm tab plays the part of a window, a WezTerm
// pane that of a pane. Window ids are tab ids, except that open_window
// answers, and focus_window expects, the id of a pane of the tab.
//
//   auto mux = QV_TRY(WezTermMultiplexer::create());
//   const PaneId first = QV_TRY(mux.open_window({.title = "agents", .init_command = "claude"}));
//   const PaneId second = QV_TRY(mux.split_pane(std::nullopt, first, SplitDirection::Vertical,
//                                               50, {}, "codex"));
//
// Every tool command runs to its end on the calling thread with standard
// input closed; only the version check has a deadline. Nothing is cached:
// each lookup lists every pane again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_json/value.hpp"
#include "qv_mux_core/multiplexer.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::wezterm {

// The private runtime directory of this process's WezTerm commands:
// WEZTERM_TEST_RUNTIME_DIR when set and not empty (used as it is); else,
// when WEZTERM_TEST_RUNTIME_ROOT is set and not empty, "process-<pid>"
// inside it, created with its parents and given mode 0700 (nothing, with a
// warning, when that fails); else nothing.
[[nodiscard]] std::optional<std::filesystem::path> resolve_wezterm_process_runtime_dir();

// The first of: WEZTERM_TEST_UNIX_SOCKET (even empty), "srv.sock" in the
// private runtime directory, WEZTERM_UNIX_SOCKET; else nothing.
[[nodiscard]] std::optional<std::string> resolve_wezterm_socket_path();

// "wezterm" without arguments, its child given WEZTERM_UNIX_SOCKET (the
// socket path) and XDG_RUNTIME_DIR (the private runtime directory, when its
// name is UTF-8) when they resolve. The environment is read anew each call.
[[nodiscard]] qv_proc_contain::Command wezterm_command();

class WezTermMultiplexer final : public qv_mux_core::Multiplexer {
 public:
  // `version` is the text check_version() answered; `clock` times the pause
  // between listing attempts and must outlive the backend.
  explicit WezTermMultiplexer(std::string version, qv_base::Clock& clock = qv_base::system_clock());

  // The backend once the version check and the connectivity test have
  // passed; otherwise the first of their errors.
  [[nodiscard]] static qv_mux_core::MuxResult<WezTermMultiplexer> create(
      qv_base::Clock& clock = qv_base::system_clock());

  // "wezterm --version" through the 15 s probe, trimmed; NotAvailable
  // "wezterm" when it does not answer or exits with failure.
  [[nodiscard]] static qv_mux_core::MuxResult<std::string> check_version();
  // "wezterm cli --prefer-mux list" must succeed. A refused connection
  // ("failed to connect", "gui-sock") is a ConfigurationError telling the
  // user how to enable the CLI; any other failure is Other.
  [[nodiscard]] static qv_mux_core::MuxResult<void> test_cli_connectivity();

  [[nodiscard]] const std::string& version_text() const noexcept { return version_; }

  // The JSON pane listing. A failure that names a transient connection
  // problem is retried, 250 ms later, up to three attempts in all.
  [[nodiscard]] qv_mux_core::MuxResult<qv_json::Value> list_all_entities() const;
  // The tab (in decimal) of the first listed pane whose id is `pane_id`.
  [[nodiscard]] qv_mux_core::MuxResult<std::string> find_tab_for_pane_id(
      std::string_view pane_id) const;
  // Names the tab of `pane_id`; a title the tool refuses is only warned.
  [[nodiscard]] qv_mux_core::MuxResult<void> set_tab_title(std::string_view pane_id,
                                                           std::string_view title) const;
  // Spawns a tab whose pane runs the initial command with the options'
  // environment, names it and focuses it when asked; answers the pane id.
  [[nodiscard]] qv_mux_core::MuxResult<qv_mux_core::PaneId> open_tab(
      const qv_mux_core::WindowOptions& options) const;
  // Activates the tab that holds the pane `window`.
  [[nodiscard]] qv_mux_core::MuxResult<void> focus_tab(const qv_mux_core::WindowId& window) const;
  // The distinct tab ids in listing order; with a filter, those whose first
  // listed pane has a tab title or title containing it.
  [[nodiscard]] qv_mux_core::MuxResult<std::vector<qv_mux_core::WindowId>> list_tabs(
      std::optional<std::string_view> title_substr) const;

  [[nodiscard]] std::string_view id() const override;
  [[nodiscard]] bool is_available() const override;
  [[nodiscard]] std::optional<std::string> version() const override;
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
  // WEZTERM_PANE as it is, when set and UTF-8.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::PaneId>> current_pane()
      const override;
  // The tab of the current pane; nothing, with a warning, when the lookup
  // fails.
  [[nodiscard]] qv_mux_core::MuxResult<std::optional<qv_mux_core::WindowId>> current_window()
      const override;

 private:
  std::string version_;
  qv_base::Clock* clock_;
};

}  // namespace qv_mux::wezterm
