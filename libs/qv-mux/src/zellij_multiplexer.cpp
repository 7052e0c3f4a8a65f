// The zellij backend's construction and identity, and the operations that
// open something new: a tab (open_window) and a pane (split_pane).

#include <algorithm>
#include <array>
#include <utility>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

// Creates and identifies the zellij backend and opens its tabs and panes. Both opening operations
// choose a session, note its terminal panes, run one zellij command and then poll the listings
// through the shared clock until the result shows. A session name doubles as the window id:
// open_window returns it, and split_pane takes its window argument as the session to use. Failed
// commands are returned as errors, whereas a wait that runs out is only logged, because the tab or
// pane was already requested.
constexpr std::string_view kDefaultSession = "qv-session";
constexpr std::string_view kFallbackPanePrefix = "zellij-pane-";
constexpr std::string_view kFallbackWindow = "default";
constexpr std::string_view kVersionPrefix = "zellij ";

struct SplitWay {
  SplitDirection direction;
  std::string_view zellij_direction;
};

// Auto shares "down" with Horizontal. Each SplitDirection needs a row here, because
// zellij_direction dereferences the search result without testing for the end.
constexpr std::array<SplitWay, 3> kSplitWays{{
    {SplitDirection::Horizontal, "down"},
    {SplitDirection::Vertical, "right"},
    {SplitDirection::Auto, "down"},
}};

std::string_view zellij_direction(SplitDirection direction) {
  return std::ranges::find(kSplitWays, direction, &SplitWay::direction)->zellij_direction;
}

std::optional<std::string> directory_text(const std::filesystem::path* dir) {
  if (dir == nullptr)
    return std::nullopt;
  return qv_base::utf8_lossy(dir->native());
}

std::span<const EnvVar> env_pairs(const std::optional<std::span<const EnvVar>>& env) {
  return env.value_or(std::span<const EnvVar>{});
}

bool has_env(const std::optional<std::span<const EnvVar>>& env) {
  return !env_pairs(env).empty();
}

// The result borrows the string's characters, so the argument must outlive it. For this reason
// callers keep the directory text in a named local and do not pass a temporary.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Waits until the session lists the pane `pane_name` in its active tab: a
// new tab may show up in the listing before zellij has switched to it.
void wait_until_tab_active(std::string_view session, std::string_view pane_name,
                           qv_base::Clock& clock) {
  const auto deadline = clock.now() + internal::kNewPaneLimit;
  while (true) {
    if (const auto panes = session_panes(session, clock)) {
      // The plugin test is needed because pane_name gives plugin panes a "terminal_" name too, and
      // one with the same number could match.
      const auto pane = std::ranges::find_if(*panes, [&](const ZellijPaneInfo& info) {
        return !info.is_plugin && info.pane_name() == pane_name;
      });
      // Being listed is not enough: the pane's tab must also be the active one. The tabs are asked
      // for only once the pane is found, which saves a command on each earlier round.
      if (pane != panes->end() && active_tab(session, clock) == pane->tab_id)
        return;
    }
    if (clock.now() >= deadline) {
      QV_WARN(kTarget, "zellij did not report the new tab as active in time", {"session", session},
              {"pane", pane_name});
      return;
    }
    clock.sleep_for(internal::kPollPause);
  }
}

// Waits until the session lists the terminal pane `pane_name`, so that the
// caller's next step finds it.
void wait_until_listed(std::string_view session, std::string_view pane_name,
                       qv_base::Clock& clock) {
  const auto deadline = clock.now() + internal::kNewPaneLimit;
  while (true) {
    if (const auto panes = session_panes(session, clock)) {
      // Unlike wait_until_tab_active, this accepts the pane in any tab, and also when its program
      // has already exited.
      if (std::ranges::any_of(*panes, [&](const ZellijPaneInfo& info) {
            return !info.is_plugin && info.pane_name() == pane_name;
          }))
        return;
    }
    if (clock.now() >= deadline) {
      QV_WARN(kTarget, "zellij did not list the new pane in time", {"session", session},
              {"pane", pane_name});
      return;
    }
    clock.sleep_for(internal::kPollPause);
  }
}

// Opens a tab in `session`, running the window's command with its
// environment, and waits (without failing) until zellij shows it active.
MuxResult<void> open_tab(std::string_view session, bool inside_session,
                         const WindowOptions& options, qv_base::Clock& clock) {
  // This must stay a named local, since the values below only view its text.
  const std::optional<std::string> cwd = directory_text(options.cwd);
  const internal::Values values{
      // Inside, zellij addresses the session this process runs in itself.
      .session = inside_session ? std::nullopt : std::optional(session),
      .cwd = view(cwd),
      .title = options.title,
      .command = options.init_command,
  };
  // The panes have to be noted before the tab is requested, or the new tab's pane would count as
  // an old one.
  const auto before = terminal_panes_before_new_pane(session, clock);
  const auto output = internal::run(internal::lines::kNewTab, values, env_pairs(options.env));
  if (!output) {
    QV_ERROR(kTarget, "Failed to run zellij action new-tab", {"error", output.error().to_string()});
    return std::unexpected(output.error());
  }
  // The command ran but zellij refused it. This is a separate case from the one above, where no
  // finished run exists and so there is no standard error to report.
  if (output->status != 0) {
    const std::string standard_error = internal::decoded(output->standard_error);
    QV_ERROR(kTarget, "zellij action new-tab failed", {"stderr", standard_error});
    return std::unexpected(
        MuxError::command_failed("zellij action new-tab failed: " + standard_error));
  }
  QV_DEBUG(kTarget, "Created new tab in existing Zellij session", {"session", session});
  // Without a usable earlier listing, each existing pane would look new, so the wait is skipped
  // and the tab is reported as opened.
  if (before) {
    if (const auto pane = wait_for_new_pane(session, before, "new-tab", clock))
      wait_until_tab_active(session, *pane, clock);
  }
  return {};
}

}  // namespace

// The clock is borrowed, not owned: it must outlive this object and any copy of it, since the
// waits read it through this pointer.
ZellijMultiplexer::ZellijMultiplexer(qv_base::Clock& clock) : clock_(&clock) {}

MuxResult<ZellijMultiplexer> ZellijMultiplexer::create(qv_base::Clock& clock) {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_new");
  QV_DEBUG(kTarget, "Initializing Zellij multiplexer");
  // The version line needs no values. A run that fails keeps its own error, such as a time-out,
  // while a nonzero status becomes "not available".
  const auto output = internal::run(internal::lines::kVersion, {});
  if (!output) {
    QV_ERROR(kTarget, "Failed to run zellij --version", {"error", output.error().to_string()});
    return std::unexpected(output.error());
  }
  if (output->status != 0) {
    QV_WARN(kTarget, "Zellij is not available");
    return std::unexpected(MuxError::not_available(kBackendId));
  }
  QV_INFO(kTarget, "Zellij multiplexer initialized successfully");
  return ZellijMultiplexer(clock);
}

std::string_view ZellijMultiplexer::id() const {
  return kBackendId;
}

bool ZellijMultiplexer::is_available() const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_is_available");
  QV_DEBUG(kTarget, "Checking if Zellij is available");
  const auto output = internal::run(internal::lines::kVersion, {});
  // A run that could not be completed, for instance because it timed out, also counts as
  // unavailable; the reason is not passed on.
  const bool available = output && output->status == 0;
  QV_DEBUG(kTarget, "Zellij availability check completed", {"available", available});
  return available;
}

std::optional<std::string> ZellijMultiplexer::version() const {
  const auto output = internal::run(internal::lines::kVersion, {});
  if (!output || output->status != 0)
    return std::nullopt;
  // The decoded text needs a name of its own because the view below points into it.
  const std::string decoded = internal::decoded(output->standard_output);
  std::string_view text = qv_base::trim_unicode(decoded);
  // "zellij 1.2.3" followed by a line break is trimmed and then cut to "1.2.3". Text without the
  // prefix is returned as it is.
  while (text.starts_with(kVersionPrefix))
    text.remove_prefix(kVersionPrefix.size());
  return std::string(text);
}

MuxResult<WindowId> ZellijMultiplexer::open_window(const WindowOptions& options) const {
  const std::optional<std::string> own = internal::own_session();
  // Inside zellij the tab joins the current session and the title names only the tab. Outside, the
  // title also names the session: "build" opens a tab "build" in the session "build", and without
  // a title kDefaultSession is used.
  const std::string session(own ? *own : options.title.value_or(kDefaultSession));
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_open_window",
          {"title", std::string(options.title.value_or(""))},
          {"cwd", directory_text(options.cwd).value_or("")}, {"focus", options.focus},
          {"has_init_command", options.init_command.has_value()},
          {"has_env", has_env(options.env)});
  QV_DEBUG(kTarget, "Opening window (tab) in Zellij session", {"session", session},
           {"from_env", own.has_value()});

  if (!own) {
    // A listing that fails counts as "does not exist", so ensure_session is still called and a
    // missing session is not overlooked.
    const auto listed = list_windows(session);
    const bool exists = listed && std::ranges::find(*listed, session) != listed->end();
    // Started in the background rather than attached here: this thread has
    // no terminal to give it, and the tab below must still run the window's
    // command with its title, directory and environment.
    if (!exists)
      QV_TRY(ensure_session(session, *clock_));
  }
  QV_TRY(open_tab(session, own.has_value(), options, *clock_));
  // The window id is the session's name and not the tab's, so two tabs opened in one session
  // return the same id.
  return session;
}

MuxResult<PaneId> ZellijMultiplexer::split_pane(
    const std::optional<WindowId>& window, const std::optional<PaneId>& target,
    SplitDirection direction, std::optional<std::uint8_t> percent, const CommandOptions& options,
    std::optional<std::string_view> initial_command) const {
  const std::optional<std::string> cwd = directory_text(options.cwd);
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_split_pane",
          {"window", window.value_or("")}, {"pane", target.value_or("")},
          {"direction", qv_mux_core::split_direction_name(direction)},
          {"percent", percent ? std::to_string(*percent) : std::string("none")},
          {"cwd", cwd.value_or("")}, {"has_initial_command", initial_command.has_value()},
          {"has_env", has_env(options.env)});
  // The window id is used as a session name, matching what open_window returns. With neither a
  // window nor a surrounding session this stays empty, and the command runs without naming one.
  const std::optional<std::string> session = window ? window : internal::own_session();
  if (session)
    QV_TRY(ensure_session(*session, *clock_));

  const internal::Values values{
      .session = view(session),
      .direction = zellij_direction(direction),
      .cwd = view(cwd),
      .command = initial_command,
  };
  // The panes are noted before the split because zellij may not print the new pane's name;
  // comparing listings is then the only way left to find it.
  const auto before = session ? terminal_panes_before_new_pane(*session, *clock_) : std::nullopt;
  const auto output = internal::run(internal::lines::kSplit, values, env_pairs(options.env));
  if (!output) {
    QV_ERROR(kTarget, "Failed to run zellij command", {"error", output.error().to_string()});
    return std::unexpected(output.error());
  }
  if (output->status != 0) {
    return std::unexpected(MuxError::command_failed("zellij run failed: " +
                                                    internal::decoded(output->standard_error)));
  }

  const std::string printed(qv_base::trim_unicode(internal::decoded(output->standard_output)));
  // A printed name is the most direct answer, so it is preferred to comparing listings. Without a
  // session there is nothing to combine it with, and the bare name is returned.
  if (is_terminal_pane_name(printed)) {
    if (!session)
      return printed;
    // If the tabs cannot be listed, the pane listing is not relied on either, and waiting for it
    // could use up the whole limit for nothing.
    if (active_tab(*session, *clock_))
      wait_until_listed(*session, printed, *clock_);
    return zellij_pane_id(*session, printed);
  }
  // Both are required: without the earlier set, a lone pane that was already open would be taken
  // for the new one.
  if (session && before) {
    if (const auto pane = wait_for_new_pane(*session, before, "run", *clock_))
      return zellij_pane_id(*session, *pane);
  }
  // The split succeeded but its pane was not identified, so a made-up id is returned in place of
  // an error: "zellij-pane-main" for the window "main", "zellij-pane-default" without a window. It
  // does not come from a listing, and repeated splits of one window can return the same id.
  return std::string(kFallbackPanePrefix) + (window ? *window : std::string(kFallbackWindow));
}

}  // namespace qv_mux::zellij
