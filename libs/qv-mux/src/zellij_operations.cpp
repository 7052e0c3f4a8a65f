// The zellij backend's operations on what exists already: typing into a
// session, focusing, listing, and telling where this process runs.

#include <algorithm>
#include <tuple>

#include "qv_base/try.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_core::agent_executor::AgentExecutor;
using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::WindowId;

// The session typing goes to: the one this process runs in, else the
// pane's.
std::string typing_session(const PaneId& pane) {
  return internal::own_session().value_or(pane_to_session_name(pane));
}

// Folds two kinds of failure into one result. When no output came back, the error is logged under
// run_failure_event and passed on unchanged; when zellij ran but exited non-zero, nothing is
// logged and the caller gets command_failed with failure_text followed by zellij's own stderr.
MuxResult<void> checked(const MuxResult<utils::CommandOutput>& output,
                        std::string_view run_failure_event, std::string_view failure_text) {
  if (!output) {
    QV_ERROR(kTarget, run_failure_event, {"error", output.error().to_string()});
    return std::unexpected(output.error());
  }
  if (output->status != 0) {
    return std::unexpected(MuxError::command_failed(std::string(failure_text) + ": " +
                                                    internal::decoded(output->standard_error)));
  }
  return {};
}

// list_panes order: the active tab first, then the highest tab id, the
// focused pane of a tab first, then the lowest pane id.
auto list_order_key(const ZellijPaneInfo& pane, std::optional<std::uint64_t> active) {
  // With no active tab known this is true for each pane, so the first field stops mattering and
  // the tab ids decide.
  const bool in_other_tab = !active || pane.tab_id != *active;
  // Tuples compare field by field, ascending, with false before true; the complement therefore
  // puts high tab ids first and the negation puts the focused pane first. With tab 1 active among
  // tabs 1, 2 and 3, the tabs come out as 1, 3, 2.
  return std::make_tuple(in_other_tab, ~pane.tab_id, !pane.is_focused, pane.id);
}

}  // namespace

namespace internal {

MuxResult<ZellijPaneAddress> pane_address(const PaneId& pane) {
  auto address = split_zellij_pane_id(pane);
  if (!address)
    return std::unexpected(MuxError::not_available(kBackendId));
  // A bare "terminal_3" splits into a pane name without a session, which only the environment can
  // supply.
  if (!address->session)
    address->session = own_session();
  if (!address->session)
    return std::unexpected(MuxError::not_available(kBackendId));
  // From here on the session is set, which is what lets focus_pane dereference it unchecked.
  return std::move(*address);
}

}  // namespace internal

// Types the command as one line and then presses Enter, in two zellij calls. Success means that
// both calls exited with zero; how the typed command itself ends is not seen here.
MuxResult<void> ZellijMultiplexer::run_command(const PaneId& pane, std::string_view command,
                                               const CommandOptions& options) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_run_command", {"pane", pane},
          {"has_env", options.env && !options.env->empty()}, {"has_cwd", options.cwd != nullptr});
  const std::string session = typing_session(pane);
  QV_TRY(ensure_session(session, *clock_));
  // These variables go to the zellij client that does the typing; they are not part of the typed
  // line.
  const std::span<const EnvVar> env = options.env.value_or(std::span<const EnvVar>{});
  // One quoted word: "sh -lc echo hi" would run `echo` alone, with "hi" as
  // its $0.
  const std::string typed = "sh -lc " + AgentExecutor::shell_escape(command);
  QV_TRY(checked(
      internal::run(internal::lines::kWriteChars, {.session = session, .text = typed}, env),
      "Failed to execute zellij action write-chars command", "zellij action write-chars failed"));
  // The typed line has no newline appended, so this key press submits it. A failed write-chars has
  // already returned above, so Enter is not sent after it.
  QV_TRY(checked(internal::run(internal::lines::kEnter, {.session = session}, env),
                 "Failed to execute zellij action write enter command",
                 "zellij action write 13 failed"));
  return {};
}

// Passes the text on as given: no shell quoting, and no Enter afterwards, unlike run_command.
MuxResult<void> ZellijMultiplexer::send_text(const PaneId& pane, std::string_view text) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_send_text", {"pane", pane},
          {"text_len", text.size()});
  const std::string session = typing_session(pane);
  QV_TRY(ensure_session(session, *clock_));
  return checked(internal::run(internal::lines::kWriteChars, {.session = session, .text = text}),
                 "Failed to send text to zellij", "zellij action write-chars failed");
}

MuxResult<void> ZellijMultiplexer::focus_window(const WindowId& window) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_focus_window", {"window", window});
  // An empty optional equals no window, so outside zellij this always goes on to attach.
  if (internal::own_session() == window)
    return {};
  return checked(internal::run(internal::lines::kAttach, {.window = window}),
                 "Failed to run zellij attach", "zellij attach failed");
}

MuxResult<void> ZellijMultiplexer::focus_pane(const PaneId& pane) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_focus_pane", {"pane", pane});
  const ZellijPaneAddress address = QV_TRY(internal::pane_address(pane));
  QV_TRY(session_action(*address.session, {internal::actions::kFocusPane, address.pane_name}));
  return {};
}

MuxResult<std::vector<WindowId>> ZellijMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_list_windows",
          {"title_substr", std::string(title_substring.value_or(""))});
  // Uses the general command time-out, not the two-second one that session_exists and the
  // readiness polling use.
  return list_windows_with_timeout(title_substring, zellij_command_timeout());
}

MuxResult<std::vector<PaneId>> ZellijMultiplexer::list_panes(const WindowId& window) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_list_panes", {"window", window});
  const std::string session = pane_to_session_name(window);
  std::vector<ZellijPaneInfo> panes = QV_TRY(session_panes(session, *clock_));
  // Not a reason to give up: without an active tab only the first sort criterion is lost.
  const auto active = active_tab(session, *clock_);
  std::erase_if(panes, [](const ZellijPaneInfo& pane) { return !pane.is_live_terminal(); });
  // The lambda holds the whole order, so the comparator stays the default.
  std::ranges::stable_sort(
      panes, {}, [&](const ZellijPaneInfo& pane) { return list_order_key(pane, active); });
  std::vector<PaneId> ids;
  ids.reserve(panes.size());
  // Each id carries its session, so a later pane_address need not fall back on own_session().
  for (const ZellijPaneInfo& pane : panes)
    ids.push_back(zellij_pane_id(session, pane.pane_name()));
  return ids;
}

MuxResult<std::optional<PaneId>> ZellijMultiplexer::current_pane() const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_current_pane");
  // The value is returned as zellij set it, with no session prefix; an absent variable is an empty
  // success, not an error.
  if (const auto pane = utils::present_env("ZELLIJ_PANE_ID"))
    return PaneId(*pane);
  return std::nullopt;
}

MuxResult<std::optional<WindowId>> ZellijMultiplexer::current_window() const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_current_window");
  return internal::own_session();
}

}  // namespace qv_mux::zellij
