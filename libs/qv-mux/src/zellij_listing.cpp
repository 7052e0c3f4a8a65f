// The JSON tab and pane listings of a zellij session, and the recognition
// of a pane an action has just opened.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_json/read.hpp"
#include "qv_mux/zellij_listing.hpp"
#include "qv_mux/zellij_session.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

// Reads zellij's tab and pane listings as JSON and uses them to find the pane that an action has
// just opened. Listings pass through json_listing, which repeats the action while the answer is
// blank, and then through read_listing, which parses it. To identify a new pane, a caller takes
// terminal_panes_before_new_pane first, runs its action, and then gives that set to
// wait_for_new_pane. Taken after the action, the set could already contain the new pane, which
// would then never be recognised.
constexpr qv_json::FieldSpec<ZellijTabInfo> kTabFields[] = {
    qv_json::field<&ZellijTabInfo::tab_id>("tab_id"),
    qv_json::field<&ZellijTabInfo::active>("active"),
};
constexpr qv_json::RecordSpec<ZellijTabInfo> kTabSpec{"struct ZellijTabInfo", kTabFields};

constexpr qv_json::FieldSpec<ZellijPaneInfo> kPaneFields[] = {
    qv_json::field<&ZellijPaneInfo::id>("id"),
    qv_json::defaulted_field<&ZellijPaneInfo::is_plugin>("is_plugin"),
    qv_json::defaulted_field<&ZellijPaneInfo::is_focused>("is_focused"),
    qv_json::defaulted_field<&ZellijPaneInfo::title>("title"),
    qv_json::defaulted_field<&ZellijPaneInfo::exited>("exited"),
    qv_json::defaulted_field<&ZellijPaneInfo::tab_id>("tab_id"),
};
constexpr qv_json::RecordSpec<ZellijPaneInfo> kPaneSpec{"struct ZellijPaneInfo", kPaneFields};

}  // namespace
}  // namespace qv_mux::zellij

// The namespace is closed and reopened around these specialisations because C++ does not allow a
// template of qv_json to be specialised inside qv_mux::zellij. They must also come before the
// first use of read_text with these types.
template <>
struct qv_json::Codec<qv_mux::zellij::ZellijTabInfo>
    : qv_json::RecordCodec<qv_mux::zellij::kTabSpec> {};
template <>
struct qv_json::Codec<qv_mux::zellij::ZellijPaneInfo>
    : qv_json::RecordCodec<qv_mux::zellij::kPaneSpec> {};

namespace qv_mux::zellij {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using Words = std::span<const std::string_view>;

std::string joined(Words words) {
  std::string text;
  for (const std::string_view word : words)
    text += (text.empty() ? "" : " ") + std::string(word);
  return text;
}

// The words serve only the error message; the text has already been fetched. Both the live
// listings and the public read functions parse here, so they report bad JSON alike.
template <class Element>
MuxResult<std::vector<Element>> read_listing(Words words, std::string_view text) {
  auto elements = qv_json::read_text<std::vector<Element>>(text);
  if (!elements) {
    return std::unexpected(MuxError::command_failed(
        "zellij " + joined(words) + " printed unexpected JSON: " + elements.error().to_string()));
  }
  return std::move(*elements);
}

// zellij answers a listing with nothing while the session is still being
// laid out: ask again until it prints something.
template <class Element>
MuxResult<std::vector<Element>> json_listing(std::string_view session, Words words,
                                             qv_base::Clock& clock) {
  // The limit governs only whether to ask again. A single slow command can overrun it, being
  // bounded by its own time-out.
  const auto deadline = clock.now() + internal::kListingLimit;
  std::string text = QV_TRY(session_action(session, words));
  while (qv_base::trim_unicode(text).empty()) {
    if (clock.now() >= deadline) {
      return std::unexpected(
          MuxError::command_failed("zellij " + joined(words) + " printed nothing within " +
                                   std::to_string(internal::kListingLimit.count()) + "s"));
    }
    clock.sleep_for(internal::kPollPause);
    // Only a blank answer is retried. An action that fails ends the wait at once with its error,
    // here as in the first request.
    text = QV_TRY(session_action(session, words));
  }
  return read_listing<Element>(words, text);
}

std::vector<std::string> new_pane_names(const std::vector<ZellijPaneInfo>& panes,
                                        const std::optional<std::set<std::uint64_t>>& before) {
  std::vector<std::string> names;
  for (const ZellijPaneInfo& pane : panes) {
    // Without an earlier set, each live terminal pane counts as new. With the set {0, 1} and live
    // terminals 0, 1 and 2 listed, only "terminal_2" is returned.
    if (pane.is_live_terminal() && !(before && before->contains(pane.id)))
      names.push_back(pane.pane_name());
  }
  return names;
}

}  // namespace

std::string ZellijPaneInfo::pane_name() const {
  // The prefix is added whatever the pane is: a plugin pane with id 3 would also be called
  // "terminal_3". Code that looks up a pane by name must therefore exclude plugin panes.
  return "terminal_" + std::to_string(id);
}

MuxResult<std::vector<ZellijTabInfo>> read_tab_listing(std::string_view text) {
  return read_listing<ZellijTabInfo>(internal::actions::kListTabs, text);
}

MuxResult<std::vector<ZellijPaneInfo>> read_pane_listing(std::string_view text) {
  return read_listing<ZellijPaneInfo>(internal::actions::kListPanes, text);
}

MuxResult<std::vector<ZellijPaneInfo>> session_panes(std::string_view session,
                                                     qv_base::Clock& clock) {
  return json_listing<ZellijPaneInfo>(session, internal::actions::kListPanes, clock);
}

// A failed listing and a listing without an active tab give the same empty result, so callers can
// use this as a test of whether tab listings are usable.
std::optional<std::uint64_t> active_tab(std::string_view session, qv_base::Clock& clock) {
  const auto tabs = json_listing<ZellijTabInfo>(session, internal::actions::kListTabs, clock);
  if (!tabs)
    return std::nullopt;
  const auto active = std::ranges::find_if(*tabs, &ZellijTabInfo::active);
  if (active == tabs->end())
    return std::nullopt;
  return active->tab_id;
}

std::optional<std::set<std::uint64_t>> terminal_panes_before_new_pane(std::string_view session,
                                                                      qv_base::Clock& clock) {
  // A session whose tabs cannot be listed cannot be trusted to list its
  // panes completely either.
  if (!active_tab(session, clock))
    return std::nullopt;
  const auto panes = session_panes(session, clock);
  if (!panes)
    return std::nullopt;
  std::set<std::uint64_t> ids;
  for (const ZellijPaneInfo& pane : *panes) {
    // Exited terminal panes are kept, so that they are not taken for new ones later. Plugin ids
    // are left out, since a plugin sharing a number with the new terminal would hide it.
    if (!pane.is_plugin)
      ids.insert(pane.id);
  }
  return ids;
}

std::optional<std::string> wait_for_new_pane(std::string_view session,
                                             const std::optional<std::set<std::uint64_t>>& before,
                                             std::string_view action, qv_base::Clock& clock) {
  const auto deadline = clock.now() + internal::kNewPaneLimit;
  while (true) {
    // A listing that fails is treated like one without a new pane: the loop tries again until the
    // limit. Since session_panes may itself wait for a blank listing, the total can exceed
    // kNewPaneLimit.
    if (const auto panes = session_panes(session, clock)) {
      std::vector<std::string> candidates = new_pane_names(*panes, before);
      if (candidates.size() == 1)
        return std::move(candidates.front());
      // Another task or the user opened a pane at the same moment: either
      // could be ours, and naming the wrong one would misdirect its agent.
      if (candidates.size() > 1) {
        QV_WARN(kTarget,
                "several new zellij panes appeared; the one this action opened is not identified",
                {"candidates", qv_base::quoted_list(candidates)}, {"session", session},
                {"action", action});
        return std::nullopt;
      }
    }
    // The deadline is tested after the listing, so at least one look is taken however short the
    // limit is.
    if (clock.now() >= deadline) {
      QV_WARN(kTarget, "zellij listed no new pane in time", {"session", session},
              {"action", action});
      return std::nullopt;
    }
    clock.sleep_for(internal::kPollPause);
  }
}

}  // namespace qv_mux::zellij
