// zellij sessions as the backend sees them: listed, ready once listed twice
// in a row, and started in the background when an action needs one.

#include <algorithm>
#include <array>

#include "qv_base/exit_status_text.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/zellij_session.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;

// What zellij versions print, instead of a list, when there is no session.
constexpr std::array<std::string_view, 3> kNoSessionsTexts{
    "No active zellij sessions found", "No active sessions found", "No sessions found"};

bool says_no_sessions(std::string_view text) {
  return std::ranges::any_of(kNoSessionsTexts,
                             [&](std::string_view phrase) { return text.contains(phrase); });
}

// Needed because the listing filter matches substrings: asking for "dev" also returns "dev-2",
// which must not count as a sighting of "dev".
bool lists_exactly(const std::vector<std::string>& sessions, std::string_view session) {
  return std::ranges::find(sessions, session) != sessions.end();
}

}  // namespace

// Returns the session names that contain `filter`, or all of them without one. Having no sessions
// is an empty success even though zellij exits non-zero for it; other non-zero exits become errors
// that quote both streams.
MuxResult<std::vector<std::string>> list_windows_with_timeout(
    std::optional<std::string_view> filter, std::uint64_t timeout_secs) {
  const internal::CommandLine& line = internal::lines::kListSessions;
  auto command = QV_TRY(zellij_command(internal::args(line, {})));
  const utils::CommandOutput output =
      QV_TRY(zellij_output_with_timeout(std::move(command), line.description, timeout_secs));
  const std::string standard_output = internal::decoded(output.standard_output);
  if (output.status != 0) {
    const std::string standard_error = internal::decoded(output.standard_error);
    // Both streams are searched, so it does not matter which one carries the phrase.
    if (says_no_sessions(standard_output + standard_error))
      return std::vector<std::string>{};
    return std::unexpected(
        MuxError::command_failed("zellij list-sessions failed (stdout: " + standard_output +
                                 ", stderr: " + standard_error + ")"));
  }

  std::vector<std::string> sessions;
  for (const std::string_view line_text : qv_base::split_lines(standard_output)) {
    const std::string_view name = qv_base::trim_unicode(line_text);
    // Blank lines are dropped even without a filter, so an empty name never reaches the callers.
    if (name.empty() || (filter && !name.contains(*filter)))
      continue;
    sessions.emplace_back(name);
  }
  return sessions;
}

// A listing that fails is logged and counts as "not there", so callers cannot tell the two apart;
// ensure_session then goes on to its other branches.
bool session_exists(std::string_view session) {
  const auto sessions = list_windows_with_timeout(session, internal::kSessionListingTimeoutSecs);
  if (!sessions) {
    QV_WARN(kTarget, "Failed to check zellij sessions", {"error", sessions.error().to_string()});
    return false;
  }
  return lists_exactly(*sessions, session);
}

// Polls the listing until the session shows up in two successive attempts, so even a running
// session costs two listings and one pause between them.
MuxResult<void> wait_for_session_ready(std::string_view session, qv_base::Clock& clock) {
  const auto deadline = clock.now() + internal::kReadinessLimit;
  std::string last_reason = "session not listed";
  bool seen_last_time = false;
  while (true) {
    // Checked only before an attempt, so the last listing may run past the limit, and a second
    // sighting in it still succeeds. last_reason tells what the latest unsuccessful attempt met.
    if (clock.now() >= deadline) {
      return std::unexpected(
          MuxError::command_failed("zellij session '" + std::string(session) +
                                   "' was not ready before action timeout: " + last_reason));
    }
    const auto sessions = list_windows_with_timeout(session, internal::kSessionListingTimeoutSecs);
    if (!sessions) {
      last_reason = sessions.error().to_string();
      // A failed listing breaks the row: seen, failed, seen still needs one more sighting.
      seen_last_time = false;
    } else if (lists_exactly(*sessions, session)) {
      // One sighting may be a server still starting or already going away.
      if (seen_last_time)
        return {};
      seen_last_time = true;
    } else {
      // The list was already filtered by substring, so the message shows near matches such as
      // "dev-2" for "dev", not all sessions.
      last_reason = "session not listed in " + qv_base::quoted_list(*sessions);
      seen_last_time = false;
    }
    clock.sleep_for(internal::kPollPause);
  }
}

// Callers run this before an action on a session. It either finds the session, trusts the
// environment, or starts one in the background; except in the environment case, it returns success
// only after wait_for_session_ready.
MuxResult<void> ensure_session(std::string_view session, qv_base::Clock& clock) {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_ensure_session", {"session", session});
  // That single sighting is not enough, so an existing session goes through the wait too.
  if (session_exists(session))
    return wait_for_session_ready(session, clock);
  // Reached when the listing failed or lacked the session. Being inside it stands in for the
  // listing, and waiting is skipped because the wait relies on that same listing.
  if (internal::own_session() == session) {
    QV_DEBUG(kTarget, "ZELLIJ_SESSION_NAME matches target session; assuming it exists",
             {"session", session});
    return {};
  }

  QV_DEBUG(kTarget, "Starting missing zellij session for action command", {"session", session});
  const auto output = internal::run(internal::lines::kStartInBackground, {.session = session});
  if (!output) {
    QV_ERROR(kTarget, "Failed to start zellij session", {"session", session},
             {"error", output.error().to_string()});
    return std::unexpected(output.error());
  }
  if (output->status != 0) {
    const std::string standard_error = internal::decoded(output->standard_error);
    QV_WARN(kTarget, "zellij attach --create-background returned non-zero", {"session", session},
            {"status", qv_base::exit_status_text(output->status)}, {"stderr", standard_error});
    return std::unexpected(MuxError::command_failed("zellij attach --create-background '" +
                                                    std::string(session) +
                                                    "' failed: " + standard_error));
  }
  QV_DEBUG(kTarget, "Background session created successfully", {"session", session});
  // A zero exit says only that the start command finished; the session must still be listed twice
  // before actions go to it.
  return wait_for_session_ready(session, clock);
}

}  // namespace qv_mux::zellij
