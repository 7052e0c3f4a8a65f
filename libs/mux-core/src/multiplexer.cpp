/*
 * Default behaviour for the operations a backend may leave alone. Those that would have to act on
 * the tool fail with NotAvailable carrying id(), which dispatches to the concrete backend, so the
 * error names that backend. The others succeed with a neutral answer.
 */
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux_core {

MuxResult<void> Multiplexer::respawn_pane(const PaneId& /*pane*/, std::string_view /*command*/,
                                          const CommandOptions& /*options*/) const {
  return std::unexpected(not_available());
}

// Succeeds rather than refusing, so callers can ask for even panes without handling backends that
// lack the operation.
MuxResult<void> Multiplexer::balance_panes(const WindowId& /*window*/) const {
  return {};
}

MuxResult<void> Multiplexer::tag_pane(const PaneId& /*pane*/, std::string_view /*key*/,
                                      std::string_view /*value*/) const {
  return std::unexpected(not_available());
}

bool Multiplexer::pane_markers_replace_window_titles() const {
  return false;
}

MuxResult<std::vector<PaneLocation>> Multiplexer::find_tagged_panes(
    std::string_view /*key*/, std::string_view /*value*/) const {
  return std::unexpected(not_available());
}

// An empty optional inside a successful result: not knowing the pane is an answer, not an error.
MuxResult<std::optional<PaneId>> Multiplexer::current_pane() const {
  return std::nullopt;
}

MuxResult<std::optional<WindowId>> Multiplexer::current_window() const {
  return std::nullopt;
}

MuxResult<void> Multiplexer::start_session(std::string_view /*session_name*/,
                                           std::optional<std::string_view> /*command*/,
                                           const WindowOptions& /*options*/) const {
  return std::unexpected(not_available());
}

}  // namespace qv_mux_core
