#pragma once
// The zellij backend's view of a session's tabs and panes: the JSON
// listings zellij prints for "list-tabs --json --state" and "list-panes
// --json --all", read strictly, and the recognition of the pane an action
// has just opened.
//
//   const auto before = terminal_panes_before_new_pane("dev");
//   ... run the command that opens a pane ...
//   const auto pane = wait_for_new_pane("dev", before, "run");  // "terminal_7"
//
// A listing that zellij has not filled yet prints nothing: the readers ask
// again every 150 ms for up to 30 s before they give up.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::zellij {

// One element of the tab listing; both keys are required.
struct ZellijTabInfo {
  std::uint64_t tab_id = 0;
  bool active = false;
};

// One element of the pane listing; only `id` is required. Terminal panes
// are named "terminal_<id>"; plugin panes have ids of their own, which may
// equal a terminal pane's.
struct ZellijPaneInfo {
  std::uint64_t id = 0;
  bool is_plugin = false;
  bool is_focused = false;
  std::string title;
  bool exited = false;
  std::uint64_t tab_id = 0;

  // "terminal_<id>".
  [[nodiscard]] std::string pane_name() const;
  // A terminal pane whose program still runs.
  [[nodiscard]] bool is_live_terminal() const noexcept { return !is_plugin && !exited; }
};

// The text of a listing read as one JSON array of elements, with blanks
// around it. Trailing text, a missing required key, a key given twice in
// one element or a value of the wrong type is CommandFailed "zellij {words}
// printed unexpected JSON: {parser message}", {words} being the action
// words joined by spaces. Unknown keys are ignored.
[[nodiscard]] qv_mux_core::MuxResult<std::vector<ZellijTabInfo>> read_tab_listing(
    std::string_view text);
[[nodiscard]] qv_mux_core::MuxResult<std::vector<ZellijPaneInfo>> read_pane_listing(
    std::string_view text);

// Every pane of the session in zellij's order. Besides the failures of the
// session action and of read_pane_listing(), a listing that stays empty for
// 30 s is CommandFailed "zellij list-panes --json --all printed nothing
// within 30s".
[[nodiscard]] qv_mux_core::MuxResult<std::vector<ZellijPaneInfo>> session_panes(
    std::string_view session, qv_base::Clock& clock = qv_base::system_clock());

// The first active tab of the session; nothing when none is active or the
// tabs cannot be listed.
[[nodiscard]] std::optional<std::uint64_t> active_tab(
    std::string_view session, qv_base::Clock& clock = qv_base::system_clock());

// The ids of every terminal pane of the session, exited or not, in every
// tab; nothing when the session's tabs or panes cannot be listed.
[[nodiscard]] std::optional<std::set<std::uint64_t>> terminal_panes_before_new_pane(
    std::string_view session, qv_base::Clock& clock = qv_base::system_clock());

// The name of the one live terminal pane that is not in `before` (without
// a snapshot: of the only live terminal pane), asking every 150 ms for up to
// 90 s. Nothing, with a warning, when none appears in time or when several
// appear, since then the one `action` opened cannot be told.
[[nodiscard]] std::optional<std::string> wait_for_new_pane(
    std::string_view session, const std::optional<std::set<std::uint64_t>>& before,
    std::string_view action, qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_mux::zellij
