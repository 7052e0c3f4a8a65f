#pragma once
// The one interface through which Quorvel drives a terminal multiplexer
// (tmux, GNU Screen, zellij), a terminal emulator (WezTerm, kitty, iTerm2,
// Windows Terminal, Ghostty) or an editor with terminal buffers (Vim, Neovim,
// Emacs).
//
// Backends are held as std::unique_ptr<Multiplexer> and may be moved to and
// used from any thread; every operation is const, so a backend that keeps
// counters or caches guards them itself. Operations block their caller until
// the tool commands they run have finished.
//
// Operations a backend cannot perform fail with MuxError::NotAvailable and a
// fixed text, without running anything: the defaults below carry the
// backend's id(), the fixed refusals of backends.hpp their own sentence.
// Which failure a tool that fails, cannot be started or misses a window or
// pane gives is each backend's own to say.
//
//   std::unique_ptr<Multiplexer> mux = ...;
//   const WindowId window = QV_TRY(mux->open_window({.title = "agents", .focus = true}));
//   const PaneId pane = QV_TRY(mux->split_pane(window, std::nullopt, SplitDirection::Auto, 50,
//                                              {}, "exec claude"));
//   (void)mux->tag_pane(pane, "qv_task_id", task_id);  // best effort

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/mux_error.hpp"
#include "qv_mux_core/types.hpp"

namespace qv_mux_core {

template <typename T>
using MuxResult = std::expected<T, MuxError>;

class Multiplexer {
 public:
  virtual ~Multiplexer() = default;

  // The backend identifier (backend_id() of backends.hpp); fixed text that
  // lives as long as the program.
  [[nodiscard]] virtual std::string_view id() const = 0;
  // Whether the tool can be used now. Never fails.
  [[nodiscard]] virtual bool is_available() const = 0;
  // The tool's version, when it can be learned.
  [[nodiscard]] virtual std::optional<std::string> version() const = 0;

  // Opens a new window and answers its identifier.
  [[nodiscard]] virtual MuxResult<WindowId> open_window(const WindowOptions& options) const = 0;

  // Splits a pane and answers the new pane's identifier. The pane split is
  // `target` when given, else the current pane of `window` when given, else
  // the tool's current pane. `percent` is the new pane's share of the split;
  // `initial_command` is what the new pane runs instead of a shell.
  [[nodiscard]] virtual MuxResult<PaneId> split_pane(
      const std::optional<WindowId>& window, const std::optional<PaneId>& target,
      SplitDirection direction, std::optional<std::uint8_t> percent, const CommandOptions& options,
      std::optional<std::string_view> initial_command) const = 0;

  // Runs the shell command `command` in `pane`.
  [[nodiscard]] virtual MuxResult<void> run_command(const PaneId& pane, std::string_view command,
                                                    const CommandOptions& options) const = 0;
  // Types `text` into `pane` as it is.
  [[nodiscard]] virtual MuxResult<void> send_text(const PaneId& pane,
                                                  std::string_view text) const = 0;
  // Restarts `pane` with `command`. Default: NotAvailable(id()).
  [[nodiscard]] virtual MuxResult<void> respawn_pane(const PaneId& pane, std::string_view command,
                                                     const CommandOptions& options) const;

  [[nodiscard]] virtual MuxResult<void> focus_window(const WindowId& window) const = 0;
  [[nodiscard]] virtual MuxResult<void> focus_pane(const PaneId& pane) const = 0;

  // Every window, or with `title_substring` those whose title contains it.
  [[nodiscard]] virtual MuxResult<std::vector<WindowId>> list_windows(
      std::optional<std::string_view> title_substring) const = 0;
  // The panes of `window`.
  [[nodiscard]] virtual MuxResult<std::vector<PaneId>> list_panes(const WindowId& window) const = 0;

  // Evens out the sizes of the panes of `window`. Default: does nothing.
  [[nodiscard]] virtual MuxResult<void> balance_panes(const WindowId& window) const;

  // Attaches the marker `key`=`value` to `pane` (see pane_marker.hpp).
  // Default: NotAvailable(id()).
  [[nodiscard]] virtual MuxResult<void> tag_pane(const PaneId& pane, std::string_view key,
                                                 std::string_view value) const;
  // Whether tag_pane rewrites the title of the pane's window. Default: false.
  [[nodiscard]] virtual bool pane_markers_replace_window_titles() const;
  // The panes whose marker `key` has exactly `value`. Default:
  // NotAvailable(id()).
  [[nodiscard]] virtual MuxResult<std::vector<PaneLocation>> find_tagged_panes(
      std::string_view key, std::string_view value) const;

  // The pane and window this process runs in. Default: none.
  [[nodiscard]] virtual MuxResult<std::optional<PaneId>> current_pane() const;
  [[nodiscard]] virtual MuxResult<std::optional<WindowId>> current_window() const;

  // Starts a session `session_name` whose first window runs `command`.
  // Default: NotAvailable(id()).
  [[nodiscard]] virtual MuxResult<void> start_session(std::string_view session_name,
                                                      std::optional<std::string_view> command,
                                                      const WindowOptions& options) const;

 protected:
  Multiplexer() = default;
  Multiplexer(const Multiplexer&) = default;
  Multiplexer& operator=(const Multiplexer&) = default;

  // The failure of an operation this backend does not offer.
  [[nodiscard]] MuxError not_available() const { return MuxError::not_available(id()); }
};

}  // namespace qv_mux_core
