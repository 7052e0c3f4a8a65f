// The tmux backend's own session, its windows, focus, listings and markers.
// Pane creation and input are in tmux_panes.cpp, start_session in
// tmux_session_start.cpp.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_mux/tmux_command_line.hpp"
#include "qv_mux/tmux_env.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_mux_core/pane_marker.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::PaneLocation;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

constexpr std::string_view kDefaultSession = "qv";

// Splits `text` at every `separator`, keeping empty parts.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // At the last part `end` is npos, and substr() cuts the oversized length to what is left.
    // "a::b" gives "a", "" and "b", and an empty text gives one empty part, so the result is never
    // empty.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

// Splits `line` at its first three tabs; the fourth field is the rest.
std::optional<std::array<std::string_view, 4>> four_fields(std::string_view line) {
  // The views point into the caller's line and are valid only as long as it is. With
  // "0\tqv:1\t%3\ta\tb" the fourth field is "a\tb", so tabs in the last value survive. A line with
  // fewer than three tabs yields nothing.
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
      return std::nullopt;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[3] = line;
  return fields;
}

// "qv:1.0" -> "qv:1": the window part of what "new-window -P" prints.
WindowId window_of_printed_pane(std::string_view printed) {
  // The last dot is the one before the pane index, so earlier dots stay in the window part. Text
  // without a dot is returned whole.
  const std::size_t dot = printed.rfind('.');
  return WindowId(dot == std::string_view::npos ? printed : printed.substr(0, dot));
}

// A focus change: the select command, its target, and what is logged when no
// client is attached to see it.
struct Selection {
  // Both members are references, so a Selection must not outlive the call it is built for.
  const words::Line<3>& select;
  const std::string& target;
  std::string_view skipped;
};

// Focus matters only to an attached client; without one, nothing is run.
MuxResult<void> select_when_attached(const TmuxMultiplexer& tmux, const Selection& selection) {
  // A skipped selection counts as success, so callers cannot tell it from a completed one except
  // in the debug log.
  if (!is_session_attached(tmux.socket_name(), tmux.session_name())) {
    QV_DEBUG(kTarget, selection.skipped, {"target", selection.target});
    return {};
  }
  QV_TRY(tmux.run_tmux_command(words::words(selection.select, {selection.target})));
  return {};
}

}  // namespace

// The clock is kept as a pointer and not owned, so it must outlive this object.
TmuxMultiplexer::TmuxMultiplexer(std::string session_name, std::string socket_name,
                                 qv_base::Clock& clock)
    : session_name_(std::move(session_name)),
      socket_name_(std::move(socket_name)),
      clock_(&clock) {}

// TMUX_TEST_SESSION replaces the default session name when it is present; the socket is resolved
// separately.
TmuxMultiplexer TmuxMultiplexer::from_environment() {
  return TmuxMultiplexer(
      std::string(utils::present_env("TMUX_TEST_SESSION").value_or(kDefaultSession)),
      resolve_tmux_socket());
}

MuxResult<std::string> TmuxMultiplexer::run_tmux_command(std::span<const std::string> args) const {
  // The qualifier picks the free function; the bare name would find this method instead.
  return tmux::run_tmux_command(socket_name_, args);
}

std::string_view TmuxMultiplexer::id() const {
  return qv_mux_core::backend_id(qv_mux_core::BackendKind::Tmux);
}

bool TmuxMultiplexer::is_available() const {
  const auto output = utils::probe_output(std::move(qv_proc_contain::Command("tmux").arg("-V")));
  // A tmux that could not be run and one that exited with a failure both count as unavailable.
  const bool available = output && internal::succeeded(*output);
  QV_DEBUG(kTarget, "tmux availability check completed", {"available", available});
  return available;
}

std::optional<std::string> TmuxMultiplexer::version() const {
  const auto output = utils::probe_output(std::move(qv_proc_contain::Command("tmux").arg("-V")));
  if (!output || !internal::succeeded(*output))
    return std::nullopt;
  const std::string text = qv_base::utf8_lossy(output->standard_output);
  std::string_view version = qv_base::trim_unicode(text);
  // The program name is cut off the front, so "tmux X" is reported as "X"; the loop also strips a
  // repeated prefix.
  while (version.starts_with("tmux "))
    version.remove_prefix(5);
  return std::string(version);
}

// Safe to call repeatedly: an existing session is left as it is, and a new one is made only when
// tmux answers that there is none. open_window() relies on this before it adds a window.
MuxResult<void> TmuxMultiplexer::ensure_session() const {
  QV_DEBUG(kTarget, "Ensuring tmux session exists, will create if missing",
           {"session", session_name_});
  // Dead sockets are cleared before the probe, so that the probe does not run into one of them.
  cleanup_stale_tmux_sockets();
  const auto probe = run_tmux_command(words::words(words::kHasSession, {session_name_}));
  if (probe) {
    QV_DEBUG(kTarget, "tmux session already exists", {"session", session_name_});
    return {};
  }
  // A CommandFailed error is taken to mean that the session is missing. Any other kind says
  // nothing about the session, so it is returned instead of leading to a creation attempt.
  if (probe.error().kind() != MuxError::Kind::CommandFailed) {
    QV_ERROR(kTarget, "Failed to check tmux session status", {"error", probe.error().to_string()});
    return std::unexpected(probe.error());
  }

  QV_INFO(kTarget, "tmux session does not exist, creating new session", {"session", session_name_});
  // A detached session has no client to take its size from, so the size is given explicitly.
  const TerminalSize size = detached_session_size();
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (cwd_error)
    return std::unexpected(MuxError::io(qv_base::IoError::from_os(cwd_error)));
  // new-session expands the name as a format, so it is escaped here, whereas the probe above
  // passes it plain as a target.
  std::vector<std::string> args =
      words::words(words::kNewSession, {tmux_format_literal(session_name_),
                                        std::to_string(size.columns), std::to_string(size.rows)});
  args.emplace_back("-c");
  args.push_back(internal::directory_argument(cwd));
  // create_session() retries once when the server turns out to be dead, which covers a socket that
  // went stale after the cleanup above.
  QV_TRY(internal::create_session(
      socket_name_, args,
      "Detected stale tmux socket while ensuring session; cleaning up and retrying once"));
  QV_INFO(kTarget, "tmux session created successfully", {"session", session_name_});
  return {};
}

// Prepares the environment, makes sure the session exists, builds one new-window line, runs it and
// reads the new window from the output. Focus comes last, as a separate step.
MuxResult<WindowId> TmuxMultiplexer::open_window(const WindowOptions& options) const {
  QV_INFO(kTarget, "Opening new tmux window", {"options", qv_mux_core::debug_string(options)});
  // The environment first: a name no script can carry is refused before
  // anything runs.
  internal::EnvHandover env = QV_TRY(internal::hand_over_env(options.env, options.init_command));
  QV_TRY(ensure_session());
  // True only when focus was asked for and a client is there to see it. Otherwise "-d" is added
  // below, which keeps the new window from becoming the current one.
  const bool attached = options.focus && is_session_attached(socket_name_, session_name_);

  std::vector<std::string> args = words::words(words::kNewWindow);
  if (!attached)
    args.emplace_back("-d");
  if (options.title) {
    args.emplace_back("-n");
    args.push_back(tmux_format_literal(*options.title));
  }
  if (options.cwd != nullptr) {
    args.emplace_back("-c");
    args.push_back(internal::directory_argument(*options.cwd));
  }
  // The inline variables are options, so they must come before the pane command, which has to be
  // last on the line.
  args.insert(args.end(), env.inline_args.begin(), env.inline_args.end());
  args.emplace_back("-t");
  // The trailing colon marks the target as a session, so tmux picks the window index itself.
  args.push_back(session_name_ + ":");
  internal::push_pane_command(
      args, env, options.init_command,
      "Failed to write env launcher script for tmux new-window; launching without injected env");

  // The arguments can hold environment values and the command text, so the log gets the redacted
  // form.
  QV_DEBUG(kTarget, "Running tmux new-window command",
           {"args", qv_base::quoted_list(redact_tmux_args(args))});
  // On failure this returns early, and the destructor of env.script deletes the file with the
  // values in it.
  const std::string output = QV_TRY(run_tmux_command(args));
  // tmux has started the pane, which still has to read the script. Without the hand-off the
  // destructor could delete the file first.
  if (env.script)
    env.script->hand_off();
  WindowId window = window_of_printed_pane(output);
  QV_DEBUG(kTarget, "tmux window created", {"window", window}, {"output", output});

  if (attached) {
    // The window already exists, so a failed focus is only logged; returning an error would cost
    // the caller the window's id.
    if (auto focused = focus_window(window); !focused)
      QV_WARN(kTarget, "Failed to focus tmux window", {"error", focused.error().to_string()});
  } else if (options.focus) {
    QV_DEBUG(kTarget, "Created tmux window detached because the session has no attached client",
             {"window", window});
  }
  QV_INFO(kTarget, "tmux window opened successfully", {"window", window});
  return window;
}

MuxResult<void> TmuxMultiplexer::focus_window(const WindowId& window) const {
  return select_when_attached(
      *this, {words::kSelectWindow, window, "Skipping tmux focus_window for detached session"});
}

MuxResult<void> TmuxMultiplexer::focus_pane(const PaneId& pane) const {
  return select_when_attached(
      *this, {words::kSelectPane, pane, "Skipping tmux focus_pane for detached session"});
}

// Asks tmux for the session's windows and filters the lines here. With title substring "build",
// the line "qv:1:build" yields "qv:1".
MuxResult<std::vector<WindowId>> TmuxMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  const std::string output =
      QV_TRY(run_tmux_command(words::words(words::kListWindows, {session_name_})));
  std::vector<WindowId> windows;
  for (const std::string_view raw_line : qv_base::split_lines(output)) {
    const std::string_view line = qv_base::trim_unicode(raw_line);
    if (line.empty())
      continue;
    // "#S:#I:#W": a name holding ":" is matched up to its first one.
    const auto parts = split_all(line, ':');
    // Session, index and name must all be there; a shorter line is skipped rather than reported.
    if (parts.size() < 3)
      continue;
    if (title_substring && parts[2].find(*title_substring) == std::string_view::npos)
      continue;
    // tmux can also resolve a target by prefix, so the session name is compared exactly before a
    // window is accepted.
    if (parts[0] != session_name_)
      continue;
    windows.push_back(std::string(parts[0]) + ":" + std::string(parts[1]));
  }
  return windows;
}

MuxResult<std::vector<PaneId>> TmuxMultiplexer::list_panes(const WindowId& window) const {
  // "qv.2" names the window "qv:2" too.
  std::string target = window;
  if (window.find('.') != std::string::npos) {
    // The dot was found above, so there are at least two parts and parts[1] exists. Any further
    // part is dropped: "qv.2.1" asks for "qv:2".
    const auto parts = split_all(window, '.');
    target = std::string(parts[0]) + ":" + std::string(parts[1]);
  }
  const std::string output = QV_TRY(run_tmux_command(words::words(words::kListPanes, {target})));
  std::vector<PaneId> panes;
  for (const std::string_view raw_line : qv_base::split_lines(output)) {
    const std::string_view line = qv_base::trim_unicode(raw_line);
    // A pane target has a colon after its session name, so lines without one are not taken as
    // panes.
    if (!line.empty() && line.find(':') != std::string_view::npos)
      panes.emplace_back(line);
  }
  return panes;
}

MuxResult<void> TmuxMultiplexer::balance_panes(const WindowId& window) const {
  QV_TRY(run_tmux_command(words::words(words::kTiledLayout, {window})));
  return {};
}

MuxResult<void> TmuxMultiplexer::tag_pane(const PaneId& pane, std::string_view key,
                                          std::string_view value) const {
  // The key becomes part of an option name here and of a format in find_tagged_panes(), so both
  // check it by the same rule.
  QV_TRY(qv_mux_core::validate_pane_marker_key(key));
  // tmux reserves names starting with "@" for user options, so a marker cannot overwrite a
  // built-in one.
  const std::string option = "@" + std::string(key);
  QV_TRY(run_tmux_command(words::words(words::kSetPaneOption, {pane, option, value})));
  return {};
}

// Lists the panes with their marker and compares the values here, so `value` never enters a tmux
// format and needs no escaping.
MuxResult<std::vector<PaneLocation>> TmuxMultiplexer::find_tagged_panes(
    std::string_view key, std::string_view value) const {
  QV_TRY(qv_mux_core::validate_pane_marker_key(key));
  // The marker is last because it is free text: four_fields() splits at the first three tabs only,
  // so a marker holding tabs is still compared whole.
  const std::string format = "#{pane_dead}\t" + std::string(words::kWindowFormat) +
                             "\t#{pane_id}\t#{@" + std::string(key) + "}";
  // Untrimmed: an empty or space-ended marker on the last pane is data.
  const std::string output = QV_TRY(internal::run_tmux_command_untrimmed(
      socket_name_, words::words(words::kListAllPanes, {format})));
  std::vector<PaneLocation> panes;
  for (const std::string_view line : qv_base::split_lines(output)) {
    const auto fields = four_fields(line);
    if (!fields)
      continue;
    const auto& [dead, window, pane, marker] = *fields;
    // The marker must match exactly, and a dead pane is left out even if it still carries one. An
    // unset option expands to nothing, so an empty `value` also matches panes that were never
    // tagged.
    if (dead == "0" && marker == value && !window.empty() && !pane.empty())
      panes.push_back({std::string(window), std::string(pane)});
  }
  return panes;
}

MuxResult<std::optional<PaneId>> TmuxMultiplexer::current_pane() const {
  // tmux sets TMUX_PANE for processes in its panes; without it there is no current pane, which is
  // an empty result and not an error.
  if (!utils::present_env("TMUX_PANE"))
    return std::nullopt;
  return run_tmux_command(words::words(words::kCurrentPane));
}

MuxResult<std::optional<WindowId>> TmuxMultiplexer::current_window() const {
  // Asks tmux without looking at TMUX_PANE first, so a failed query reaches the caller as an error
  // and not as an empty result.
  return run_tmux_command(words::words(words::kCurrentWindow));
}

}  // namespace qv_mux::tmux
