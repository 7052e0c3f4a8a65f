// Pane markers of the zellij backend: a marker is the pane's name, set
// until the pane listing shows it.

#include <algorithm>
#include <array>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_mux_core/pane_marker.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kBackendId;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::PaneLocation;

std::string trimmed_stderr(const utils::CommandOutput& output) {
  return std::string(qv_base::trim_unicode(internal::decoded(output.standard_error)));
}

// Why the listing does not show the marker yet, or nothing when it does.
std::optional<std::string> marker_missing(const std::vector<ZellijPaneInfo>& panes,
                                          std::string_view pane_name, std::string_view marker) {
  // An exited pane keeps its name, so it counts.
  const auto pane = std::ranges::find_if(panes, [&](const ZellijPaneInfo& info) {
    return !info.is_plugin && info.pane_name() == pane_name;
  });
  if (pane == panes.end())
    return "the pane is not listed";
  if (pane->title == marker)
    return std::nullopt;
  return "the pane is listed with the name " + qv_base::quoted(pane->title) + " after the rename";
}

}  // namespace

MuxResult<void> ZellijMultiplexer::tag_pane(const PaneId& pane, std::string_view key,
                                            std::string_view value) const {
  const std::string marker = QV_TRY(qv_mux_core::pane_marker_name(key, value));
  const ZellijPaneAddress address = QV_TRY(internal::pane_address(pane));
  const std::string& session = *address.session;
  const std::array<std::string_view, 4> rename{
      internal::actions::kRenamePane, internal::actions::kPaneIdOption, address.pane_name, marker};

  // Without a tab listing the pane listing cannot be trusted to confirm.
  if (!active_tab(session, *clock_)) {
    const ActionOutput renamed = QV_TRY(session_action_output(session, rename));
    if (renamed.output.status != 0) {
      return std::unexpected(
          MuxError::command_failed("zellij " + renamed.description + " " + address.pane_name +
                                   " failed: " + trimmed_stderr(renamed.output)));
    }
    return {};
  }

  // A pane still starting may take its program's title after a rename:
  // rename again until the name holds.
  const auto deadline = clock_->now() + internal::kNewPaneLimit;
  std::string last_reason;
  while (true) {
    const auto renamed = session_action_output(session, rename);
    if (!renamed) {
      last_reason = renamed.error().to_string();
    } else if (renamed->output.status != 0) {
      last_reason = renamed->description + " failed: " + trimmed_stderr(renamed->output);
    } else if (const auto panes = session_panes(session, *clock_); !panes) {
      last_reason = "list-panes failed: " + panes.error().to_string();
    } else if (auto missing = marker_missing(*panes, address.pane_name, marker)) {
      last_reason = std::move(*missing);
    } else {
      return {};
    }
    if (clock_->now() >= deadline) {
      return std::unexpected(MuxError::command_failed(
          "zellij could not name pane " + address.pane_name + " of session " + session + " " +
          qv_base::quoted(marker) + " within " + std::to_string(internal::kNewPaneLimit.count()) +
          "s: " + last_reason));
    }
    clock_->sleep_for(internal::kPollPause);
  }
}

MuxResult<std::vector<PaneLocation>> ZellijMultiplexer::find_tagged_panes(
    std::string_view key, std::string_view value) const {
  const std::string marker = QV_TRY(qv_mux_core::pane_marker_name(key, value));
  const auto session = internal::own_session();
  if (!session)
    return std::unexpected(MuxError::not_available(kBackendId));
  const std::vector<ZellijPaneInfo> panes = QV_TRY(session_panes(*session, *clock_));
  std::vector<PaneLocation> found;
  for (const ZellijPaneInfo& pane : panes) {
    if (pane.is_live_terminal() && pane.title == marker)
      found.push_back({*session, zellij_pane_id(*session, pane.pane_name())});
  }
  return found;
}

}  // namespace qv_mux::zellij
